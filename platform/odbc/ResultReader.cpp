// Fetching a statement's result into compact storage.
#include "platform/odbc/ResultReader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/odbc/Cp936.h"

namespace db::odbc {

namespace {

// Values larger than this are not bound; their columns are read with SQLGetData.
constexpr SQLULEN kLargestBoundValue = 16000;
// About this many bytes of bound buffers per fetch.
constexpr std::size_t kRowsetBytes = 1 << 20;
// Rows read with SQLGetData per block.
constexpr std::size_t kRowByRowBlock = 256;

// Decided once per column from SQLDescribeCol: the kind stored in the ResultSet, the C type asked
// of the driver, and the bytes of one bound value. An unbounded column is never bound, so its
// width stays 0.
struct ColumnPlan {
    ResultColumn column;
    SQLSMALLINT cType = SQL_C_CHAR;
    std::size_t width = 0;  // bytes of one bound value
    bool unbounded = false;
    bool codePage936 = false;  // fetched as the server's bytes, decoded here
};

// Appends fetched values to a block, decoding code page 936 text.
struct Appender {
    Cp936Decoder decoder;
    std::string text;

    // Values that are not code page 936 (UTF-8 from SQL_C_CHAR, or binary) are stored as they
    // came. Code page 936 bytes go through the decoder into `text` first, and only the decoded
    // UTF-8 reaches the block.
    void addText(ResultSet& block, const ColumnPlan& plan, const char* data, std::size_t size) {
        if (!plan.codePage936) return block.addBytes(data, size);
        decoder.decode(std::string_view(data, size), text);
        block.addBytes(text.data(), text.size());
    }
};

// For example, nvarchar(100) gives 100 * 3 + 1 = 301 bytes per bound value.
std::size_t textWidth(SQLULEN characters) {
    // A character of either varchar (code page bytes) or nvarchar (UTF-16
    // units) takes at most 3 bytes in UTF-8; one more for the terminator.
    return static_cast<std::size_t>(characters) * 3 + 1;
}

ColumnPlan planColumn(std::string name, SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits) {
    ColumnPlan plan;
    plan.column.name = std::move(name);
    switch (sqlType) {
        case SQL_BIT:
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
            plan.column.kind = ColumnKind::Integer;
            plan.cType = SQL_C_SBIGINT;
            plan.width = sizeof(std::int64_t);
            return plan;
        case SQL_DECIMAL:
        case SQL_NUMERIC:
            // A scale of 0 with at most 18 digits always fits an int64, since
            // 999,999,999,999,999,999 is below 2^63. decimal(19,0) or decimal(10,2) fall through
            // to double instead.
            if (digits == 0 && size <= 18) {
                plan.column.kind = ColumnKind::Integer;
                plan.cType = SQL_C_SBIGINT;
                plan.width = sizeof(std::int64_t);
                return plan;
            }
            [[fallthrough]];
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
            plan.column.kind = ColumnKind::Real;
            plan.cType = SQL_C_DOUBLE;
            plan.width = sizeof(double);
            return plan;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TYPE_DATE:
        case SQL_TIMESTAMP:
        case SQL_DATE:
            plan.column.kind = ColumnKind::DateTime;
            plan.cType = SQL_C_TYPE_TIMESTAMP;
            plan.width = sizeof(SQL_TIMESTAMP_STRUCT);
            return plan;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            plan.column.kind = ColumnKind::Binary;
            plan.cType = SQL_C_BINARY;
            // A declared size of 0 or above 16000 bytes leaves the column unbound, and it is read
            // with SQLGetData. varbinary(8000), for example, is bound at 8000 bytes per row.
            plan.unbounded = size == 0 || size > kLargestBoundValue;
            plan.width = plan.unbounded ? 0 : static_cast<std::size_t>(size);
            return plan;
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR:
            // The game keeps its single-byte text under Chinese collations,
            // code page 936 on the wire.
            plan.column.kind = ColumnKind::Text;
            // Asked for as SQL_C_BINARY, so the driver hands over the server's bytes unconverted
            // and without a terminator. That is why the width is just the declared size.
            plan.cType = SQL_C_BINARY;
            plan.codePage936 = true;
            plan.unbounded = size == 0 || size > kLargestBoundValue;
            plan.width = plan.unbounded ? 0 : static_cast<std::size_t>(size);
            return plan;
        default:
            // Unicode text, and anything else the driver can render as text
            // (uniqueidentifier, time, sql_variant, xml).
            plan.column.kind = ColumnKind::Text;
            plan.cType = SQL_C_CHAR;
            // The limit is divided by 3 because each character may take 3 UTF-8 bytes.
            // nvarchar(5333) is bound at 5333 * 3 + 1 = 16000 bytes, while nvarchar(5334) is read
            // with SQLGetData. Small sizes still get room for 64 characters: nvarchar(10) is bound
            // at 193 bytes.
            plan.unbounded = size == 0 || size > kLargestBoundValue / 3;
            plan.width = plan.unbounded ? 0 : textWidth(std::max<SQLULEN>(size, 64));
            return plan;
    }
}

std::vector<ColumnPlan> describeColumns(const Handle& stmt, SQLSMALLINT count) {
    std::vector<ColumnPlan> plans;
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
        std::string name(256, '\0');
        SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        for (;;) {
            // The name buffer starts at 256 bytes. When SQLDescribeCol reports a longer name,
            // grownToFit enlarges the buffer and the call repeats. textRead then trims the buffer
            // to the characters actually written.
            check(SQLDescribeCol(stmt.get(), i, reinterpret_cast<SQLCHAR*>(name.data()),
                                 static_cast<SQLSMALLINT>(name.size()), &nameLength, &sqlType,
                                 &size, &digits, &nullable),
                  stmt, "SQLDescribeCol");
            if (!grownToFit(name, nameLength)) break;
        }
        name.resize(textRead(name, nameLength));
        plans.push_back(planColumn(std::move(name), sqlType, size, digits));
    }
    return plans;
}

// ODBC counts the fraction in nanoseconds, so dividing by 1,000,000 keeps whole milliseconds:
// 123456789 becomes 123.
DateTime toDateTime(const SQL_TIMESTAMP_STRUCT& ts) {
    return {ts.year,
            ts.month,
            ts.day,
            ts.hour,
            ts.minute,
            ts.second,
            static_cast<int>(ts.fraction / 1000000)};
}

// Adds one fetched value of a fixed-width or bound column to the row.
void addValue(ResultSet& block, Appender& out, const ColumnPlan& plan, const char* data,
              SQLLEN indicator) {
    // For a NULL the buffer holds nothing meaningful, so only the indicator is looked at.
    if (indicator == SQL_NULL_DATA) return block.addNull();
    switch (plan.column.kind) {
        case ColumnKind::Integer: {
            std::int64_t v;
            std::memcpy(&v, data, sizeof v);
            return block.addInteger(v);
        }
        case ColumnKind::Real: {
            double v;
            std::memcpy(&v, data, sizeof v);
            return block.addReal(v);
        }
        case ColumnKind::DateTime: {
            SQL_TIMESTAMP_STRUCT ts;
            std::memcpy(&ts, data, sizeof ts);
            return block.addDateTime(toDateTime(ts));
        }
        case ColumnKind::Text:
        case ColumnKind::Binary: {
            // For SQL_C_CHAR one byte of the width holds the NUL; binary data has none. An
            // indicator above the room, or SQL_NO_TOTAL, means the value was cut, and it throws
            // rather than store a partial value. With width 193, a 192-byte value passes and a
            // 193-byte one throws.
            const std::size_t room = plan.width - (plan.cType == SQL_C_CHAR ? 1 : 0);
            if (indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room)
                throw DbError("列" + plan.column.name + "的值超过了它声明的长度。");
            return out.addText(block, plan, data, static_cast<std::size_t>(indicator));
        }
    }
}

// Reads one column of the current row piece by piece.
void addFromGetData(const Handle& stmt, SQLUSMALLINT column, const ColumnPlan& plan,
                    ResultSet& block, Appender& out) {
    // Only in row-by-row mode does a bounded column come here. It is read whole in one call into a
    // buffer of its planned width, then handled exactly like a bound value.
    if (!plan.unbounded) {
        std::vector<char> value(plan.width);
        SQLLEN indicator = 0;
        check(SQLGetData(stmt.get(), column, plan.cType, value.data(),
                         static_cast<SQLLEN>(value.size()), &indicator),
              stmt, "SQLGetData");
        return addValue(block, out, plan, value.data(), indicator);
    }
    const bool text = plan.cType == SQL_C_CHAR;
    std::string whole;
    std::vector<char> piece(64 * 1024);
    for (;;) {
        SQLLEN indicator = 0;
        // check lets SQL_SUCCESS_WITH_INFO pass when it carries only warnings. That is how a cut
        // piece arrives (state 01004, class 01), so the loop can go on reading the rest.
        const SQLRETURN rc = check(SQLGetData(stmt.get(), column, plan.cType, piece.data(),
                                              static_cast<SQLLEN>(piece.size()), &indicator),
                                   stmt, "SQLGetData");
        if (rc == SQL_NO_DATA) break;
        if (indicator == SQL_NULL_DATA) return block.addNull();
        // Each piece is 64 KiB, and for text one byte of it is the NUL. A 150,000-byte binary
        // value reads as 65536 (indicator 150000), then 65536 (indicator 84464), then 18928, and
        // stops since 18928 fits.
        const std::size_t room = piece.size() - (text ? 1 : 0);
        const bool more = indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room;
        whole.append(piece.data(), more ? room : static_cast<std::size_t>(indicator));
        if (!more) break;
    }
    out.addText(block, plan, whole.data(), whole.size());
}

}  // namespace

// Keeps the statement's column plans, binding and progress between fetchInto calls. It holds only
// a reference to the statement, which must therefore outlive the reader.
struct ResultReader::Impl {
    const Handle& stmt;
    std::vector<ColumnPlan> plans;
    std::vector<ResultColumn> columns;
    bool rowByRow = false;
    bool done = false;
    Appender out;

    // Bound row arrays, by column; left uninitialised, the driver fills them.
    std::size_t rows = 0;
    std::size_t largestRows = 0;
    std::vector<std::unique_ptr<char[]>> buffers;
    std::vector<std::unique_ptr<SQLLEN[]>> indicators;
    std::unique_ptr<SQLUSMALLINT[]> status;
    SQLULEN fetched = 0;

    // Skips results that have no columns, such as a row count before a SELECT, by moving on with
    // SQLMoreResults. With no result left, done is set and columns stay empty.
    Impl(const Handle& statement, RowsetSize size) : stmt(statement) {
        SQLSMALLINT count = 0;
        for (;;) {
            check(SQLNumResultCols(stmt.get(), &count), stmt, "SQLNumResultCols");
            if (count > 0) break;
            if (check(SQLMoreResults(stmt.get()), stmt, "SQLMoreResults") == SQL_NO_DATA) {
                done = true;
                return;
            }
        }
        plans = describeColumns(stmt, count);
        for (const auto& p : plans) columns.push_back(p.column);
        // One unbounded column puts the whole result in row-by-row mode, where nothing is bound
        // and each value is read with SQLGetData.
        rowByRow = std::any_of(plans.begin(), plans.end(),
                               [](const ColumnPlan& p) { return p.unbounded; });
        if (rowByRow) return;

        std::size_t rowWidth = 0;
        for (const auto& p : plans) rowWidth += p.width + sizeof(SQLLEN);
        // Row count per fetch is capped so the arrays stay near 1 MB. Each column costs its width
        // plus one indicator. With int, float and varchar(50) and an 8-byte SQLLEN, rowWidth = 16
        // + 16 + 58 = 90, giving 1048576 / 90 = 11650, clamped to the 4096 of readResult.
        largestRows = std::clamp<std::size_t>(kRowsetBytes / std::max<std::size_t>(rowWidth, 1), 1,
                                              std::max<std::size_t>(size.largest, 1));
        // Column-wise binding: column c's value for row r lies at buffers[c] + r * width. After
        // each SQLFetch the driver writes the number of rows it returned into `fetched`.
        check(SQLSetStmtAttr(stmt.get(), SQL_ATTR_ROW_BIND_TYPE,
                             reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0),
              stmt, "SQLSetStmtAttr(SQL_ATTR_ROW_BIND_TYPE)");
        check(SQLSetStmtAttr(stmt.get(), SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), stmt,
              "SQLSetStmtAttr(SQL_ATTR_ROWS_FETCHED_PTR)");
        bind(std::clamp<std::size_t>(size.first, 1, largestRows));
    }

    // (Re)allocates the row arrays for `count` rows and binds them.
    void bind(std::size_t count) {
        // The status array and the row arrays are replaced, and SQL_ATTR_ROW_STATUS_PTR and
        // SQLBindCol are given the new pointers. Calling this between fetches is fine because
        // fetchRowset has already copied the previous rowset into the block.
        rows = count;
        buffers.resize(plans.size());
        indicators.resize(plans.size());
        status = std::make_unique_for_overwrite<SQLUSMALLINT[]>(rows);
        check(SQLSetStmtAttr(stmt.get(), SQL_ATTR_ROW_ARRAY_SIZE,
                             reinterpret_cast<SQLPOINTER>(rows), 0),
              stmt, "SQLSetStmtAttr(SQL_ATTR_ROW_ARRAY_SIZE)");
        check(SQLSetStmtAttr(stmt.get(), SQL_ATTR_ROW_STATUS_PTR, status.get(), 0), stmt,
              "SQLSetStmtAttr(SQL_ATTR_ROW_STATUS_PTR)");
        for (std::size_t c = 0; c < plans.size(); ++c) {
            buffers[c] = std::make_unique_for_overwrite<char[]>(plans[c].width * rows);
            indicators[c] = std::make_unique_for_overwrite<SQLLEN[]>(rows);
            check(SQLBindCol(stmt.get(), static_cast<SQLUSMALLINT>(c + 1), plans[c].cType,
                             buffers[c].get(), static_cast<SQLLEN>(plans[c].width),
                             indicators[c].get()),
                  stmt, "SQLBindCol");
        }
    }

    // One SQLFetch of a rowset into the block; false at the end.
    bool fetchRowset(ResultSet& block) {
        if (check(SQLFetch(stmt.get()), stmt, "SQLFetch") == SQL_NO_DATA) return false;
        for (std::size_t r = 0; r < fetched; ++r) {
            // A row whose status is SQL_ROW_ERROR raises the statement's diagnostics, even when
            // SQLFetch itself returned success with info.
            if (status[r] == SQL_ROW_ERROR) throw diagnostics(stmt.type(), stmt.get(), "SQLFetch");
            block.beginRow();
            for (std::size_t c = 0; c < plans.size(); ++c)
                addValue(block, out, plans[c], buffers[c].get() + r * plans[c].width,
                         indicators[c][r]);
        }
        return true;
    }

    // With rows = 16 and 40 rows left, the first call fetches 16, rebinds to 32 and returns true.
    // The next call fetches a partial 24, then fetches again, gets SQL_NO_DATA, sets done and
    // returns true.
    bool fetchBound(ResultSet& block) {
        bool appended = false;
        while (fetchRowset(block)) {
            appended = true;
            // A full rowset: more may follow, and larger arrays pay off.
            if (fetched == rows) {
                if (rows < largestRows) bind(std::min(rows * 2, largestRows));
                return true;
            }
        }
        done = true;
        return appended;
    }

    // Returns after at most 256 rows, so a large result still arrives in blocks. It returns false
    // only when the end comes before any row.
    bool fetchRowByRow(ResultSet& block) {
        for (std::size_t n = 0; n < kRowByRowBlock; ++n) {
            if (check(SQLFetch(stmt.get()), stmt, "SQLFetch") == SQL_NO_DATA) {
                done = true;
                return n > 0;
            }
            block.beginRow();
            for (std::size_t c = 0; c < plans.size(); ++c)
                addFromGetData(stmt, static_cast<SQLUSMALLINT>(c + 1), plans[c], block, out);
        }
        return true;
    }
};

ResultReader::ResultReader(const Handle& statement, RowsetSize size)
    : m_impl(std::make_unique<Impl>(statement, size)) {}

ResultReader::~ResultReader() = default;

const std::vector<ResultColumn>& ResultReader::columns() const { return m_impl->columns; }

bool ResultReader::fetchInto(ResultSet& block) {
    if (m_impl->done) return false;
    return m_impl->rowByRow ? m_impl->fetchRowByRow(block) : m_impl->fetchBound(block);
}

bool ResultReader::atEnd() const { return m_impl->done; }

std::unique_ptr<ResultSet> readResult(const Handle& statement) {
    // Starts with 16-row arrays, doubling up to 4096 while full rowsets keep coming. Every block
    // is appended to the same ResultSet.
    ResultReader reader(statement, {16, 4096});
    auto result = std::make_unique<ResultSet>(reader.columns());
    while (reader.fetchInto(*result)) {
    }
    // Drops the slack left by the buffer's growth steps.
    result->shrinkToFit();
    return result;
}

}  // namespace db::odbc
