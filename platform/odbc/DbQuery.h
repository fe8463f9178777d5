// A statement with a client-side cursor: open() runs the statement and holds
// its whole result, so the row count is known and the connection is free
// again at once. A closed query counts as at its end.
//
// For results too large to hold twice (once as rows, once in the caller's
// own form), a query can instead stream forward only: it holds one block of
// rows while a thread of its own fetches the following one, and next() moves
// to that block when the held one is used up. The connection then stays busy
// until the last block is held or the query is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/odbc/DbValue.h"

namespace db {

class DbConnection;

enum class Cursor { ClientSide, ForwardOnly };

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

    // Takes effect at the next open(); changing it closes the query.
    void setCursor(Cursor cursor);
    Cursor cursor() const;

    // Runs the statement (time-out 30 s) and stands on the first row.
    // Throws DbError and leaves the query closed on any failure.
    void open();
    void close() noexcept;
    bool active() const;
    // The last open() failed because the statement names a table or view
    // that the database does not hold.
    bool namedMissingObject() const;

    bool eof() const;  // true when closed, empty, or past the last row
    // Forward-only: throws DbError once a block has been left behind.
    void first();
    // No effect at the end. Forward-only: may fetch the next block, and a
    // failure there throws DbError and leaves the query closed.
    void next();
    // 0 when closed. Forward-only: the rows fetched so far, which is the
    // whole result's count once allFetched().
    int recordCount() const;
    // Whether the driver has delivered the last row (always, client-side).
    bool allFetched() const;

    // Column position by name (case-insensitive, as SQL Server names are);
    // -1 when the result has no such column.
    int fieldIndex(std::string_view name) const;
    // The same, but throws DbError as the readers below do where there is none.
    int requireField(std::string_view name) const;

    // Readers of the current row. Reading a column the result does not hold,
    // or any column of a closed query, throws DbError with a clear message.
    // With no current row (at the end) they read as NULL. asInt throws
    // DbError for a value outside the 32-bit range rather than wrap it.
    std::int32_t asInt(std::string_view name) const;    // NULL -> 0; text parsed as a number
    std::string asString(std::string_view name) const;  // NULL -> ""; numbers in decimal
    std::optional<Bytes> asBytes(std::string_view name) const;  // NULL -> nullopt
    Value asVariant(std::string_view name) const;

    // The same by position, for loops that look the name up once.
    std::int32_t asInt(int field) const;
    std::string asString(int field) const;
    std::optional<Bytes> asBytes(int field) const;
    Value asVariant(int field) const;
    // The bytes of a text or binary column without copying them; valid until
    // the query moves or closes. NULL -> nullopt.
    std::optional<std::span<const std::uint8_t>> bytesView(int field) const;

    // The first column of the current row as an integer, NULL -> 0.
    std::int32_t firstAsInt() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace db
