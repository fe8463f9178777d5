// Declared SQLite types to SQL Server wire types.
#include "ColumnType.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace standin {
namespace {

constexpr std::uint16_t kMaxVariableBytes = 8000;

// Reads the leading decimal digits after '(' and multiplies by the byte width of one character:
// "30)" with unit 2 gives 60. "max", a missing length or zero give 8000, and any larger product is
// capped, so nvarchar(5000) also gives 8000.
std::uint16_t declaredLength(std::string_view args, std::uint16_t unit) {
    unsigned long n = 0;
    const auto [end, ec] = std::from_chars(args.data(), args.data() + args.size(), n);
    if (ec != std::errc() || n == 0) return kMaxVariableBytes;  // "max" or missing
    return static_cast<std::uint16_t>(std::min<unsigned long>(n * unit, kMaxVariableBytes));
}

}  // namespace

bool columnFromDeclaredType(std::string_view declared, ResultColumn& column) {
    std::string base;
    std::string_view args;
    const auto open = declared.find('(');
    // The base type is everything before '(', lowercased with blanks removed, so "NVarChar (30)"
    // yields nvarchar.
    for (char c : declared.substr(0, open))
        if (!std::isspace(static_cast<unsigned char>(c)))
            base += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (open != std::string_view::npos) {
        args = declared.substr(open + 1);
        while (!args.empty() && std::isspace(static_cast<unsigned char>(args.front())))
            args.remove_prefix(1);
    }
    // An empty declaration, as for an expression column, is refused so the caller can take the
    // type from the value instead.
    if (base.empty()) return false;

    if (base == "tinyint")
        column.kind = ColumnKind::TinyInt;
    else if (base == "smallint")
        column.kind = ColumnKind::SmallInt;
    else if (base == "int" || base == "integer")
        column.kind = ColumnKind::Int;
    else if (base == "bigint")
        column.kind = ColumnKind::BigInt;
    else if (base == "bit")
        column.kind = ColumnKind::Bit;
    else if (base == "float" || base == "real" || base == "double")
        column.kind = ColumnKind::Float;
    else if (base == "datetime" || base == "smalldatetime" || base == "datetime2" || base == "date")
        column.kind = ColumnKind::DateTime;
    else if (base == "varchar" || base == "char" || base == "text") {
        // Only the variable-length kinds set maxBytes; the others leave whatever the column
        // already held. varbinary(1000) gives 1000 bytes.
        column.kind = ColumnKind::VarChar;
        column.maxBytes = declaredLength(args, 1);
    } else if (base == "nvarchar" || base == "nchar" || base == "ntext") {
        column.kind = ColumnKind::NVarChar;
        column.maxBytes = declaredLength(args, 2);
    } else if (base == "varbinary" || base == "binary" || base == "image" || base == "blob") {
        column.kind = ColumnKind::VarBinary;
        column.maxBytes = declaredLength(args, 1);
    } else {
        return false;
    }
    return true;
}

}  // namespace standin
