// A statement with a client-side cursor over its whole result, or streaming
// forward only a block at a time.
#include "platform/odbc/DbQuery.h"

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/odbc/DbConnection.h"
#include "platform/odbc/DbError.h"
#include "platform/odbc/LinkWatch.h"
#include "platform/odbc/OdbcCall.h"
#include "platform/odbc/ResultReader.h"
#include "platform/odbc/ResultSet.h"
#include "platform/odbc/StatementCanceller.h"

namespace db {

namespace {

constexpr auto kQueryTimeoutSeconds = static_cast<SQLULEN>(kStatementTimeOut.count());
// Rows per block of a forward-only query.
constexpr std::size_t kBlockRows = 1024;

odbc::Handle newStatement(const DbConnection& connection) {
    odbc::Handle stmt(SQL_HANDLE_STMT, connection.nativeHandle());
    odbc::check(SQLSetStmtAttr(stmt.get(), SQL_ATTR_QUERY_TIMEOUT,
                               reinterpret_cast<SQLPOINTER>(kQueryTimeoutSeconds), 0),
                stmt, "SQLSetStmtAttr(SQL_ATTR_QUERY_TIMEOUT)");
    odbc::check(SQLSetStmtAttr(stmt.get(), SQL_ATTR_CURSOR_TYPE,
                               reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0),
                stmt, "SQLSetStmtAttr(SQL_ATTR_CURSOR_TYPE)");
    odbc::check(SQLSetStmtAttr(stmt.get(), SQL_ATTR_CONCURRENCY,
                               reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0),
                stmt, "SQLSetStmtAttr(SQL_ATTR_CONCURRENCY)");
    return stmt;
}

void execute(const odbc::Handle& stmt, const std::string& sql) {
    std::basic_string<SQLWCHAR> text = odbc::wideText(sql);
    // The length goes as a SQLINTEGER rather than SQL_NTS, which would end
    // the statement at a NUL that a literal in it may hold.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<SQLINTEGER>::max()))
        throw DbError("语句太长，无法发送。");
    odbc::check(SQLExecDirectW(stmt.get(), text.data(), static_cast<SQLINTEGER>(text.size())), stmt,
                "SQLExecDirectW");
}

// Keeps a statement registered with a canceller for as long as it lives.
class CancelRegistration {
public:
    CancelRegistration() = default;
    CancelRegistration(StatementCanceller* canceller, const odbc::Handle& stmt)
        : m_statement(stmt.get()) {
        if (canceller && !canceller->attach(m_statement)) throw DbError("语句已取消。", "HY008");
        m_canceller = canceller;
    }
    ~CancelRegistration() { withdraw(); }
    CancelRegistration(CancelRegistration&& other) noexcept
        : m_canceller(std::exchange(other.m_canceller, nullptr)), m_statement(other.m_statement) {}
    CancelRegistration& operator=(CancelRegistration&& other) noexcept {
        if (this != &other) {
            withdraw();
            m_canceller = std::exchange(other.m_canceller, nullptr);
            m_statement = other.m_statement;
        }
        return *this;
    }

private:
    void withdraw() noexcept {
        if (m_canceller) std::exchange(m_canceller, nullptr)->detach(m_statement);
    }

    StatementCanceller* m_canceller = nullptr;
    void* m_statement = nullptr;
};

std::string dateTimeText(const DateTime& d) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day,
                  d.hour, d.minute, d.second);
    return text;
}

std::string realText(double v) {
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    return ec == std::errc() ? std::string(text, end) : std::string();
}

// Fetches a forward-only result's blocks after the first on a thread of its
// own, one block ahead of the caller, so that the driver's fetching overlaps
// the caller's work on the held block. While it fetches, the thread alone
// uses the statement; destruction waits for the block under way.
class Prefetcher {
public:
    Prefetcher(odbc::ResultReader& reader, std::unique_ptr<ResultSet> spare, LinkWatch& watch)
        : m_reader(reader),
          m_watch(watch),
          m_block(std::move(spare)),
          m_thread([this] { run(); }) {}

    ~Prefetcher() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

    Prefetcher(const Prefetcher&) = delete;
    Prefetcher& operator=(const Prefetcher&) = delete;

    // Waits for the next block and swaps it with `held`; true when it is the
    // last. Rethrows the failure of its fetch.
    bool take(std::unique_ptr<ResultSet>& held) {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_ready; });
        if (m_error) std::rethrow_exception(m_error);
        std::swap(held, m_block);
        m_ready = false;
        const bool last = m_last;
        lock.unlock();
        m_cv.notify_all();
        return last;
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        while (!m_last) {
            m_cv.wait(lock, [this] { return m_stop || !m_ready; });
            if (m_stop) return;
            lock.unlock();
            std::exception_ptr error;
            bool last = false;
            try {
                m_block->clearRows();
                const LinkWatch::Waiting waiting(m_watch);
                m_reader.fetchInto(*m_block);
                last = m_reader.atEnd();
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            m_error = error;
            m_last = last || error;
            m_ready = true;
            m_cv.notify_all();
        }
    }

    odbc::ResultReader& m_reader;
    LinkWatch& m_watch;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // Owned by the thread while !m_ready, by take() while m_ready.
    std::unique_ptr<ResultSet> m_block;
    bool m_ready = false;
    bool m_last = false;
    bool m_stop = false;
    std::exception_ptr m_error;
    std::thread m_thread;  // last, so it starts after the state it uses
};

}  // namespace

struct DbQuery::Impl {
    DbConnection* connection = nullptr;
    std::string sql;
    Cursor cursor = Cursor::ClientSide;
    bool missingObject = false;         // how the last open() failed
    std::unique_ptr<ResultSet> result;  // null while closed; forward-only: the held block
    std::size_t row = 0;                // in result
    // Forward-only, until the last block is held: the running statement, its
    // cancel registration, its reader and the thread fetching the next block
    // (each declared after what it uses, so destroyed first).
    odbc::Handle statement;
    CancelRegistration registration;
    std::unique_ptr<odbc::ResultReader> reader;
    std::unique_ptr<Prefetcher> prefetcher;
    std::size_t rowsBefore = 0;  // rows of the blocks already passed

    static void closedError(std::string_view column) {
        throw DbError("无法读取列" + std::string(column) + "：查询已关闭。");
    }

    int requireField(std::string_view name) const {
        if (!result) closedError(name);
        const int index = result->fieldIndex(name);
        if (index < 0) throw DbError("列" + std::string(name) + "不在此查询的结果中：" + sql);
        return index;
    }

    // The cell of the current row; a NULL cell past the last row.
    Cell current(int field) const {
        if (!result) closedError(std::to_string(field));
        const ResultSet& r = *result;
        if (field < 0 || static_cast<std::size_t>(field) >= r.columns().size())
            throw DbError("列" + std::to_string(field) + "不在此查询的结果中：" + sql);
        if (row >= r.rowCount())
            return {r.columns()[static_cast<std::size_t>(field)].kind, true, {}};
        return r.cell(row, field);
    }

    std::string columnName(int field) const {
        return result->columns()[static_cast<std::size_t>(field)].name;
    }

    void openStream(odbc::Handle executed, CancelRegistration registered) {
        statement = std::move(executed);
        registration = std::move(registered);
        reader = std::make_unique<odbc::ResultReader>(statement,
                                                      odbc::RowsetSize{kBlockRows, kBlockRows});
        result = std::make_unique<ResultSet>(reader->columns());
        reader->fetchInto(*result);
        if (reader->atEnd())
            endStream();
        else
            prefetcher = std::make_unique<Prefetcher>(
                *reader, std::make_unique<ResultSet>(reader->columns()), connection->watch());
    }

    void nextBlock() {
        rowsBefore += result->rowCount();
        row = 0;
        if (prefetcher->take(result)) endStream();
    }

    // The connection is free for other statements again. Freeing a statement
    // with rows still to come cancels it, which waits on the server.
    void endStream() noexcept {
        if (!statement) return;
        const LinkWatch::Waiting waiting(connection->watch());
        prefetcher.reset();
        reader.reset();
        registration = {};
        statement.reset();
    }

    void reset() noexcept {
        endStream();
        result.reset();
        row = 0;
        rowsBefore = 0;
    }
};

DbQuery::DbQuery() : m_impl(std::make_unique<Impl>()) {}
DbQuery::~DbQuery() = default;

void DbQuery::setConnection(DbConnection* connection) {
    close();
    m_impl->connection = connection;
}
DbConnection* DbQuery::connection() const { return m_impl->connection; }

void DbQuery::setSql(std::string sql) {
    close();
    m_impl->sql = std::move(sql);
}

const std::string& DbQuery::sql() const { return m_impl->sql; }

void DbQuery::setCursor(Cursor cursor) {
    close();
    m_impl->cursor = cursor;
}

Cursor DbQuery::cursor() const { return m_impl->cursor; }

void DbQuery::open() {
    close();
    DbConnection* connection = m_impl->connection;
    if (!connection) throw DbError("查询没有连接。");
    m_impl->missingObject = false;
    if (!connection->connected()) throw DbError("连接未打开。");
    try {
        odbc::Handle statement = newStatement(*connection);
        CancelRegistration registration(connection->canceller(), statement);
        const LinkWatch::Waiting waiting(connection->watch());
        execute(statement, m_impl->sql);
        if (m_impl->cursor == Cursor::ClientSide)
            m_impl->result = odbc::readResult(statement);
        else
            m_impl->openStream(std::move(statement), std::move(registration));
    } catch (const DbError& e) {
        // The statement goes before the connection may be closed under it.
        close();
        m_impl->missingObject = e.namesMissingObject();
        throw connection->statementFailed(e);
    }
}

void DbQuery::close() noexcept { m_impl->reset(); }

bool DbQuery::active() const { return m_impl->result != nullptr; }

bool DbQuery::namedMissingObject() const { return m_impl->missingObject; }

bool DbQuery::eof() const { return !m_impl->result || m_impl->row >= m_impl->result->rowCount(); }

void DbQuery::first() {
    if (m_impl->rowsBefore > 0) throw DbError("只进查询无法回到第一行。");
    m_impl->row = 0;
}

void DbQuery::next() {
    if (eof()) return;
    ++m_impl->row;
    if (m_impl->row < m_impl->result->rowCount() || !m_impl->prefetcher) return;
    try {
        m_impl->nextBlock();
    } catch (const DbError& e) {
        close();
        throw m_impl->connection->statementFailed(e);
    }
}

int DbQuery::recordCount() const {
    return m_impl->result ? static_cast<int>(m_impl->rowsBefore + m_impl->result->rowCount()) : 0;
}

bool DbQuery::allFetched() const { return m_impl->reader == nullptr; }

int DbQuery::fieldIndex(std::string_view name) const {
    return m_impl->result ? m_impl->result->fieldIndex(name) : -1;
}

std::int32_t DbQuery::asInt(std::string_view name) const {
    return asInt(m_impl->requireField(name));
}
std::string DbQuery::asString(std::string_view name) const {
    return asString(m_impl->requireField(name));
}
std::optional<Bytes> DbQuery::asBytes(std::string_view name) const {
    return asBytes(m_impl->requireField(name));
}
Value DbQuery::asVariant(std::string_view name) const {
    return asVariant(m_impl->requireField(name));
}

int DbQuery::requireField(std::string_view name) const { return m_impl->requireField(name); }

std::int32_t DbQuery::asInt(int field) const {
    const Cell c = m_impl->current(field);
    if (c.null) return 0;
    switch (c.kind) {
        case ColumnKind::Integer: {
            std::int64_t v;
            std::memcpy(&v, c.bytes.data(), sizeof v);
            if (std::in_range<std::int32_t>(v)) return static_cast<std::int32_t>(v);
            throw DbError("列" + m_impl->columnName(field) + "中的" + std::to_string(v) +
                          "超出整数范围。");
        }
        case ColumnKind::Real: {
            double v;
            std::memcpy(&v, c.bytes.data(), sizeof v);
            // Rounds to the nearest whole number; one outside the range (or
            // no number at all) cannot be read, never wrapped round.
            const double rounded = std::round(v);
            if (rounded >= std::numeric_limits<std::int32_t>::min() &&
                rounded <= std::numeric_limits<std::int32_t>::max())
                return static_cast<std::int32_t>(rounded);
            throw DbError("列" + m_impl->columnName(field) + "中的" + realText(v) +
                          "超出整数范围。");
        }
        case ColumnKind::Text: {
            std::string_view text = c.bytes;
            while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
            while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
            if (!text.empty() && text.front() == '+') text.remove_prefix(1);
            std::int32_t v = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return v;
            throw DbError("列" + m_impl->columnName(field) + "中的“" + std::string(c.bytes) +
                          "”不是有效的整数。");
        }
        case ColumnKind::Binary:
        case ColumnKind::DateTime:
            break;
    }
    throw DbError("列" + m_impl->columnName(field) + "无法读作整数。");
}

std::string DbQuery::asString(int field) const {
    const Cell c = m_impl->current(field);
    if (c.null) return {};
    switch (c.kind) {
        case ColumnKind::Integer: {
            std::int64_t v;
            std::memcpy(&v, c.bytes.data(), sizeof v);
            return std::to_string(v);
        }
        case ColumnKind::Real: {
            double v;
            std::memcpy(&v, c.bytes.data(), sizeof v);
            return realText(v);
        }
        case ColumnKind::DateTime: {
            DateTime v;
            std::memcpy(&v, c.bytes.data(), sizeof v);
            return dateTimeText(v);
        }
        case ColumnKind::Text:
        case ColumnKind::Binary:
            break;
    }
    return std::string(c.bytes);
}

std::optional<Bytes> DbQuery::asBytes(int field) const {
    const Cell c = m_impl->current(field);
    if (c.null) return std::nullopt;
    return Bytes(c.bytes.begin(), c.bytes.end());
}

Value DbQuery::asVariant(int field) const {
    m_impl->current(field);  // validates the field
    if (eof()) return Null{};
    return m_impl->result->value(m_impl->row, field);
}

std::optional<std::span<const std::uint8_t>> DbQuery::bytesView(int field) const {
    const Cell c = m_impl->current(field);
    if (c.null) return std::nullopt;
    return std::span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
}

std::int32_t DbQuery::firstAsInt() const { return asInt(0); }

}  // namespace db
