// Turns SQLite result rows into TDS: the column descriptions of COLMETADATA and
// the ROW tokens, value by value in the column's wire type.
#pragma once

#include <string>
#include <vector>

#include "ColumnType.h"
#include "TextCodec.h"

struct sqlite3_stmt;

namespace standin {

// Columns of the statement: the declared type of a table column decides; an
// expression takes its type from the first row's value (an integer by default).
std::vector<ResultColumn> describeColumns(sqlite3_stmt* stmt, bool hasRow);

class RowEncoder {
public:
    explicit RowEncoder(Cp936Encoder& cp936) : cp936_(cp936) {}
    void appendRow(std::string& out, sqlite3_stmt* stmt, const std::vector<ResultColumn>& columns);

private:
    Cp936Encoder& cp936_;
    std::string scratch_;
};

// Days since 1900-01-01 and 1/300 seconds since midnight of a text such as
// "2024-02-29 13:45:10.123"; false when the text is no date.
bool parseDateTime(std::string_view text, std::int32_t& days, std::uint32_t& ticks);

}  // namespace standin
