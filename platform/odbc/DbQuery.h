// A statement with a client-side cursor: open() runs the statement and holds
// its whole result, so the row count is known and the connection is free
// again at once. A closed query counts as at its end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/odbc/DbValue.h"

namespace db {

class DbConnection;

class DbQuery {
public:
    DbQuery();
    ~DbQuery();
    DbQuery(const DbQuery&) = delete;
    DbQuery& operator=(const DbQuery&) = delete;

    void setConnection(DbConnection* connection);
    DbConnection* connection() const;

    // Setting the text closes the query when it is open.
    void setSql(std::string sql);
    const std::string& sql() const;

    // Runs the statement (time-out 30 s) and stands on the first row.
    // Throws DbError and leaves the query closed on any failure.
    void open();
    void close() noexcept;
    bool active() const;

    bool eof() const;  // true when closed, empty, or past the last row
    void first();
    void next();              // no effect at the end
    int recordCount() const;  // 0 when closed

    // Column position by name (case-insensitive, as SQL Server names are);
    // -1 when the result has no such column.
    int fieldIndex(std::string_view name) const;

    // Readers of the current row. Reading a column the result does not hold,
    // or any column of a closed query, throws DbError with a clear message.
    // With no current row (at the end) they read as NULL.
    std::int32_t asInt(std::string_view name) const;    // NULL -> 0; text parsed as a number
    std::string asString(std::string_view name) const;  // NULL -> ""; numbers in decimal
    std::optional<Bytes> asBytes(std::string_view name) const;  // NULL -> nullopt
    Value asVariant(std::string_view name) const;

    // The same by position, for loops that look the name up once.
    std::int32_t asInt(int field) const;
    std::string asString(int field) const;
    std::optional<Bytes> asBytes(int field) const;
    Value asVariant(int field) const;

    // The first column of the current row as an integer, NULL -> 0.
    std::int32_t firstAsInt() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace db
