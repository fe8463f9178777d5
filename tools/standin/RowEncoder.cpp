// Encoding of SQLite values as TDS column values.
#include "RowEncoder.h"

#include <sqlite3.h>

#include <cstring>
#include <limits>

#include "TokenWriter.h"

namespace standin {
namespace {

// Two-byte length that stands for NULL in the variable-length column encodings below.
constexpr std::uint16_t kNullLength = 0xFFFF;
// Byte cap for text and blob columns whose type is inferred from a value rather than declared.
constexpr std::uint16_t kInferredMaxBytes = 8000;

// Counts days from 1970-01-01 in the proleptic Gregorian calendar. The year is taken to start in
// March, so the leap day falls at its end, and the count is built from whole 400-year eras of
// 146097 days. Tracing 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, and doe 135080. That
// gives 4*146097 + 135080 - 719468 = 0.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as months of the year before, which is why m <= 2 subtracts one.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads exactly count decimal digits starting at at. It returns false if the text is too short or
// any character is not a digit, and value may then hold a partial number.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Cuts code page 936 text at a character boundary no longer than the limit.
std::size_t cp936Prefix(const std::string& bytes, std::size_t limit) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t width = static_cast<unsigned char>(bytes[i]) >= 0x81 ? 2 : 1;
        if (i + width > limit) break;
        i += width;
    }
    // min() clamps the case where a last lead byte has no partner: i + 2 can then pass the end
    // while still fitting the limit.
    return std::min(i, bytes.size());
}

// Writes the length as two bytes before the data. Callers keep length within a column's maxBytes,
// so it fits the 16-bit prefix.
void putVariable(std::string& out, const void* data, std::size_t length) {
    putU16(out, static_cast<std::uint16_t>(length));
    out.append(static_cast<const char*>(data), length);
}

}  // namespace

// Needs "YYYY-MM-DD"; a time part is optional and may use ' ' or 'T' as separator.
bool parseDateTime(std::string_view text, std::int32_t& days, std::uint32_t& ticks) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || text[7] != '-' ||
        !digits(text, 5, 2, month) || !digits(text, 8, 2, day) || month < 1 || month > 12 ||
        day < 1 || day > 31)
        return false;
    double fraction = 0;
    if (text.size() > 10) {
        // Hours and minutes are required once a time is present. Seconds are read only when a
        // colon sits at index 16. A fraction is read only after seconds, and only its leading
        // digits count.
        if ((text[10] != ' ' && text[10] != 'T') || !digits(text, 11, 2, hour) ||
            text.size() < 16 || text[13] != ':' || !digits(text, 14, 2, minute))
            return false;
        if (text.size() >= 19 && text[16] == ':' && !digits(text, 17, 2, second)) return false;
        if (text.size() > 20 && text[19] == '.') {
            double scale = 0.1;
            for (std::size_t i = 20; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
                fraction += (text[i] - '0') * scale;
                scale /= 10;
            }
        }
    }
    // Days are counted from 1900-01-01, so earlier dates come out negative.
    days = static_cast<std::int32_t>(daysFromCivil(year, month, day) - daysFromCivil(1900, 1, 1));
    // Ticks are 1/300 of a second, and the fraction is rounded to the nearest tick. For
    // "1900-01-02 00:00:01.5", days is 1 and ticks are 300 + 150 = 450.
    ticks = static_cast<std::uint32_t>((hour * 3600 + minute * 60 + second) * 300 +
                                       static_cast<std::uint32_t>(fraction * 300 + 0.5));
    return true;
}

// Builds the column list used for column metadata and for appendRow, one entry per result column
// in statement order.
std::vector<ResultColumn> describeColumns(sqlite3_stmt* stmt, bool hasRow) {
    std::vector<ResultColumn> columns;
    const int count = sqlite3_column_count(stmt);
    for (int i = 0; i < count; ++i) {
        ResultColumn column;
        const char* name = sqlite3_column_name(stmt, i);
        column.name = name ? name : "";
        const char* declared = sqlite3_column_decltype(stmt, i);
        // A declared type wins when columnFromDeclaredType accepts it. Otherwise the storage class
        // of the current row's value picks the kind.
        if (!declared || !columnFromDeclaredType(declared, column)) {
            // Without a row there is no value to inspect, so the column is treated as integer 0
            // and becomes Int.
            const int type = hasRow ? sqlite3_column_type(stmt, i) : SQLITE_INTEGER;
            if (type == SQLITE_TEXT) {
                column.kind = ColumnKind::NVarChar;
                column.maxBytes = kInferredMaxBytes;
            } else if (type == SQLITE_BLOB) {
                column.kind = ColumnKind::VarBinary;
                column.maxBytes = kInferredMaxBytes;
            } else if (type == SQLITE_FLOAT) {
                column.kind = ColumnKind::Float;
            } else {
                const std::int64_t v = hasRow ? sqlite3_column_int64(stmt, i) : 0;
                // Only the first row decides. For example, 3000000000 in that row makes the column
                // BigInt, while 7 makes it Int.
                const bool fitsInt = v >= std::numeric_limits<std::int32_t>::min() &&
                                     v <= std::numeric_limits<std::int32_t>::max();
                column.kind = fitsInt ? ColumnKind::Int : ColumnKind::BigInt;
            }
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

void RowEncoder::appendRow(std::string& out, sqlite3_stmt* stmt,
                           const std::vector<ResultColumn>& columns) {
    // A ROW token is followed by one value per entry of columns. Index i must match the
    // statement's column i, since describeColumns built the list in that order.
    putU8(out, 0xD1);  // ROW
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        const ResultColumn& column = columns[static_cast<std::size_t>(i)];
        const bool isNull = sqlite3_column_type(stmt, i) == SQLITE_NULL;
        switch (column.kind) {
            case ColumnKind::TinyInt:
            case ColumnKind::SmallInt:
            case ColumnKind::Int:
            case ColumnKind::BigInt: {
                // Integer kinds are sent as a length byte followed by that many little-endian
                // bytes of the value; a length of 0 means NULL.
                const std::uint8_t width = column.kind == ColumnKind::TinyInt    ? 1
                                           : column.kind == ColumnKind::SmallInt ? 2
                                           : column.kind == ColumnKind::Int      ? 4
                                                                                 : 8;
                if (isNull) {
                    putU8(out, 0);
                    break;
                }
                putU8(out, width);
                const auto v = static_cast<std::uint64_t>(sqlite3_column_int64(stmt, i));
                for (int b = 0; b < width; ++b) putU8(out, static_cast<std::uint8_t>(v >> (8 * b)));
                break;
            }
            case ColumnKind::Bit:
                if (isNull) {
                    putU8(out, 0);
                } else {
                    putU8(out, 1);
                    putU8(out, sqlite3_column_int64(stmt, i) != 0 ? 1 : 0);
                }
                break;
            case ColumnKind::Float: {
                if (isNull) {
                    putU8(out, 0);
                    break;
                }
                putU8(out, 8);
                const double d = sqlite3_column_double(stmt, i);
                // memcpy copies the IEEE bit pattern of the double without breaking aliasing
                // rules, and putU64 then writes it out.
                std::uint64_t bits = 0;
                std::memcpy(&bits, &d, sizeof bits);
                putU64(out, bits);
                break;
            }
            case ColumnKind::DateTime: {
                std::int32_t days = 0;
                std::uint32_t ticks = 0;
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                // Text that parseDateTime rejects is sent as NULL, the same as a real NULL.
                if (isNull || !text || !parseDateTime(text, days, ticks)) {
                    putU8(out, 0);
                    break;
                }
                putU8(out, 8);
                putU32(out, static_cast<std::uint32_t>(days));
                putU32(out, ticks);
                break;
            }
            case ColumnKind::VarChar: {
                if (isNull) {
                    putU16(out, kNullLength);
                    break;
                }
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                const auto length = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
                // The UTF-8 text is re-encoded into scratch_. That buffer lives in the member, so
                // each call reuses it, and its contents matter only until the next column.
                cp936_.encode(std::string_view(text ? text : "", length), scratch_);
                // Truncation to maxBytes goes through cp936Prefix, so a two-byte character is
                // never split.
                putVariable(out, scratch_.data(), cp936Prefix(scratch_, column.maxBytes));
                break;
            }
            case ColumnKind::NVarChar: {
                if (isNull) {
                    putU16(out, kNullLength);
                    break;
                }
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                const auto length = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
                scratch_.clear();
                // scratch_ is cleared first because appendUtf16le appends to it.
                appendUtf16le(scratch_, std::string_view(text ? text : "", length));
                std::size_t bytes = std::min<std::size_t>(scratch_.size(), column.maxBytes);
                // Never end on the first half of a surrogate pair.
                if (bytes < scratch_.size() && bytes >= 2) {
                    // In UTF-16LE the second byte of each unit is its high byte. A value from D8
                    // to DB there marks a high surrogate, and its pair is dropped whole.
                    const auto high = static_cast<unsigned char>(scratch_[bytes - 1]);
                    if (high >= 0xD8 && high < 0xDC) bytes -= 2;
                }
                putVariable(out, scratch_.data(), bytes);
                break;
            }
            case ColumnKind::VarBinary: {
                if (isNull) {
                    putU16(out, kNullLength);
                    break;
                }
                const void* data = sqlite3_column_blob(stmt, i);
                const auto length = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
                // Blobs are cut at maxBytes with no boundary to respect.
                putVariable(out, data, std::min<std::size_t>(length, column.maxBytes));
                break;
            }
        }
    }
}

}  // namespace standin
