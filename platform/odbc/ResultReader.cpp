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
constexpr std::size_t kMaxRowsetRows = 4096;

struct ColumnPlan {
    ResultColumn column;
    SQLSMALLINT cType = SQL_C_CHAR;
    std::size_t width = 0;  // bytes of one bound value
    bool unbounded = false;
    bool codePage936 = false;  // fetched as the server's bytes, decoded here
};

// Appends fetched values to the result, decoding code page 936 text.
struct Appender {
    ResultSet& result;
    Cp936Decoder decoder;
    std::string text;

    void addText(const ColumnPlan& plan, const char* data, std::size_t size) {
        if (!plan.codePage936) return result.addBytes(data, size);
        decoder.decode(std::string_view(data, size), text);
        result.addBytes(text.data(), text.size());
    }
};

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
            plan.unbounded = size == 0 || size > kLargestBoundValue;
            plan.width = plan.unbounded ? 0 : static_cast<std::size_t>(size);
            return plan;
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR:
            // The game keeps its single-byte text under Chinese collations,
            // code page 936 on the wire.
            plan.column.kind = ColumnKind::Text;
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
            check(SQLDescribeCol(stmt.get(), i, reinterpret_cast<SQLCHAR*>(name.data()),
                                 static_cast<SQLSMALLINT>(name.size()), &nameLength, &sqlType,
                                 &size, &digits, &nullable),
                  stmt, "SQLDescribeCol");
            if (static_cast<std::size_t>(nameLength) < name.size()) break;
            name.assign(static_cast<std::size_t>(nameLength) + 1, '\0');
        }
        name.resize(static_cast<std::size_t>(nameLength));
        plans.push_back(planColumn(std::move(name), sqlType, size, digits));
    }
    return plans;
}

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
void addValue(Appender& out, const ColumnPlan& plan, const char* data, SQLLEN indicator) {
    ResultSet& result = out.result;
    if (indicator == SQL_NULL_DATA) return result.addNull();
    switch (plan.column.kind) {
        case ColumnKind::Integer: {
            std::int64_t v;
            std::memcpy(&v, data, sizeof v);
            return result.addInteger(v);
        }
        case ColumnKind::Real: {
            double v;
            std::memcpy(&v, data, sizeof v);
            return result.addReal(v);
        }
        case ColumnKind::DateTime: {
            SQL_TIMESTAMP_STRUCT ts;
            std::memcpy(&ts, data, sizeof ts);
            return result.addDateTime(toDateTime(ts));
        }
        case ColumnKind::Text:
        case ColumnKind::Binary: {
            const std::size_t room = plan.width - (plan.cType == SQL_C_CHAR ? 1 : 0);
            if (indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room)
                throw DbError("the value of column " + plan.column.name +
                              " is longer than its declared size");
            return out.addText(plan, data, static_cast<std::size_t>(indicator));
        }
    }
}

void fetchBound(const Handle& stmt, std::vector<ColumnPlan>& plans, Appender& out) {
    std::size_t rowWidth = 0;
    for (const auto& p : plans) rowWidth += p.width + sizeof(SQLLEN);
    const std::size_t rows = std::clamp<std::size_t>(
        kRowsetBytes / std::max<std::size_t>(rowWidth, 1), 1, kMaxRowsetRows);

    std::vector<std::vector<char>> buffers(plans.size());
    std::vector<std::vector<SQLLEN>> indicators(plans.size(), std::vector<SQLLEN>(rows));
    std::vector<SQLUSMALLINT> status(rows);
    SQLULEN fetched = 0;
    check(SQLSetStmtAttr(stmt.get(), SQL_ATTR_ROW_BIND_TYPE,
                         reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0),
          stmt, "SQLSetStmtAttr(SQL_ATTR_ROW_BIND_TYPE)");
    check(
        SQLSetStmtAttr(stmt.get(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0),
        stmt, "SQLSetStmtAttr(SQL_ATTR_ROW_ARRAY_SIZE)");
    check(SQLSetStmtAttr(stmt.get(), SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), stmt,
          "SQLSetStmtAttr(SQL_ATTR_ROW_STATUS_PTR)");
    check(SQLSetStmtAttr(stmt.get(), SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), stmt,
          "SQLSetStmtAttr(SQL_ATTR_ROWS_FETCHED_PTR)");
    for (std::size_t c = 0; c < plans.size(); ++c) {
        buffers[c].resize(plans[c].width * rows);
        check(SQLBindCol(stmt.get(), static_cast<SQLUSMALLINT>(c + 1), plans[c].cType,
                         buffers[c].data(), static_cast<SQLLEN>(plans[c].width),
                         indicators[c].data()),
              stmt, "SQLBindCol");
    }

    while (check(SQLFetch(stmt.get()), stmt, "SQLFetch") != SQL_NO_DATA) {
        for (std::size_t r = 0; r < fetched; ++r) {
            if (status[r] == SQL_ROW_ERROR) throw diagnostics(stmt.type(), stmt.get(), "SQLFetch");
            out.result.beginRow();
            for (std::size_t c = 0; c < plans.size(); ++c)
                addValue(out, plans[c], buffers[c].data() + r * plans[c].width, indicators[c][r]);
        }
    }
}

// Reads one column of the current row piece by piece.
void addFromGetData(const Handle& stmt, SQLUSMALLINT column, const ColumnPlan& plan,
                    Appender& out) {
    if (!plan.unbounded) {
        std::vector<char> value(plan.width);
        SQLLEN indicator = 0;
        check(SQLGetData(stmt.get(), column, plan.cType, value.data(),
                         static_cast<SQLLEN>(value.size()), &indicator),
              stmt, "SQLGetData");
        return addValue(out, plan, value.data(), indicator);
    }
    const bool text = plan.cType == SQL_C_CHAR;
    std::string whole;
    std::vector<char> piece(64 * 1024);
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = check(SQLGetData(stmt.get(), column, plan.cType, piece.data(),
                                              static_cast<SQLLEN>(piece.size()), &indicator),
                                   stmt, "SQLGetData");
        if (rc == SQL_NO_DATA) break;
        if (indicator == SQL_NULL_DATA) return out.result.addNull();
        const std::size_t room = piece.size() - (text ? 1 : 0);
        const bool more = indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room;
        whole.append(piece.data(), more ? room : static_cast<std::size_t>(indicator));
        if (!more) break;
    }
    out.addText(plan, whole.data(), whole.size());
}

void fetchRowByRow(const Handle& stmt, const std::vector<ColumnPlan>& plans, Appender& out) {
    while (check(SQLFetch(stmt.get()), stmt, "SQLFetch") != SQL_NO_DATA) {
        out.result.beginRow();
        for (std::size_t c = 0; c < plans.size(); ++c)
            addFromGetData(stmt, static_cast<SQLUSMALLINT>(c + 1), plans[c], out);
    }
}

}  // namespace

std::unique_ptr<ResultSet> readResult(const Handle& statement) {
    SQLSMALLINT count = 0;
    for (;;) {
        check(SQLNumResultCols(statement.get(), &count), statement, "SQLNumResultCols");
        if (count > 0) break;
        if (check(SQLMoreResults(statement.get()), statement, "SQLMoreResults") == SQL_NO_DATA)
            return std::make_unique<ResultSet>(std::vector<ResultColumn>{});
    }
    std::vector<ColumnPlan> plans = describeColumns(statement, count);
    std::vector<ResultColumn> columns;
    for (const auto& p : plans) columns.push_back(p.column);
    auto result = std::make_unique<ResultSet>(std::move(columns));
    const bool anyUnbounded =
        std::any_of(plans.begin(), plans.end(), [](const ColumnPlan& p) { return p.unbounded; });
    Appender out{*result, {}, {}};
    if (anyUnbounded)
        fetchRowByRow(statement, plans, out);
    else
        fetchBound(statement, plans, out);
    result->shrinkToFit();
    return result;
}

}  // namespace db::odbc
