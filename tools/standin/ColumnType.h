// The SQL Server type of a result column, taken from the declared type of the
// SQLite column (or, for an expression, from its value).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace standin {

enum class ColumnKind {
    TinyInt,
    SmallInt,
    Int,
    BigInt,
    Bit,
    Float,
    VarChar,
    NVarChar,
    VarBinary,
    DateTime
};

struct ResultColumn {
    std::string name;
    ColumnKind kind = ColumnKind::Int;
    std::uint16_t maxBytes = 0;  // for the variable-length kinds, in bytes on the wire
};

// Maps a declared type such as "nvarchar(30)" or "varbinary(400)"; an empty or
// unknown declaration yields false.
bool columnFromDeclaredType(std::string_view declared, ResultColumn& column);

}  // namespace standin
