// The raw fetch: the least work any client of the FreeTDS ODBC driver can do
// for a statement. It executes the statement and reads every column of every
// row into scratch buffers bound as row arrays, decoding nothing itself. The
// benchmarks compare Korvane's loaders with it, statement for statement.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

class RawFetch {
public:
    // Same driver attributes as Korvane's connections, so both read the same bytes.
    RawFetch(const std::string& host, const std::string& port, const std::string& database,
             const std::string& user, const std::string& password) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
        std::string text = "DRIVER={FreeTDS};SERVER=" + host + ";PORT=" + port +
                           ";DATABASE=" + database + ";UID=" + user + ";PWD={" + password +
                           "};TDS_Version=7.2;ClientCharset=UTF-8;";
        if (!SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                            SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
            throw std::runtime_error("raw fetch: cannot connect to " + database + " on " + host +
                                     ":" + port + ": " + diagnostics(SQL_HANDLE_DBC, dbc_));
        connected_ = true;
    }
    ~RawFetch() {
        if (connected_) SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    RawFetch(const RawFetch&) = delete;
    RawFetch& operator=(const RawFetch&) = delete;

    // Runs the statement and reads its whole result; returns the number of rows.
    std::int64_t fetchAll(const std::string& sql) {
        Statement stmt(dbc_);
        std::string text = sql;
        if (!SQL_SUCCEEDED(SQLExecDirect(stmt.handle, reinterpret_cast<SQLCHAR*>(text.data()),
                                         static_cast<SQLINTEGER>(text.size()))))
            throw std::runtime_error("raw fetch: " + diagnostics(SQL_HANDLE_STMT, stmt.handle) +
                                     " in: " + sql);
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt.handle, &columns);
        if (columns == 0) return 0;

        // The scratch buffers outlive the statement: a client that runs many
        // small statements does not pay for fresh buffers each time.
        if (bound_.size() < static_cast<std::size_t>(columns)) bound_.resize(columns);
        std::size_t rowWidth = 0;
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
            describe(stmt.handle, c, bound_[c - 1]);
            rowWidth += bound_[c - 1].width;
        }
        const std::size_t rows = std::clamp<std::size_t>((1 << 20) / rowWidth, 1, 4096);
        SQLULEN fetched = 0;
        SQLSetStmtAttr(stmt.handle, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
        SQLSetStmtAttr(stmt.handle, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
            Column& column = bound_[c - 1];
            if (column.data.size() < column.width * rows) column.data.resize(column.width * rows);
            if (column.indicators.size() < rows) column.indicators.resize(rows);
            SQLBindCol(stmt.handle, c, column.cType, column.data.data(),
                       static_cast<SQLLEN>(column.width), column.indicators.data());
        }
        std::int64_t total = 0;
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt.handle);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc))
                throw std::runtime_error("raw fetch: " + diagnostics(SQL_HANDLE_STMT, stmt.handle) +
                                         " in: " + sql);
            total += static_cast<std::int64_t>(fetched);
        }
        return total;
    }

private:
    struct Statement {
        explicit Statement(SQLHDBC dbc) { SQLAllocHandle(SQL_HANDLE_STMT, dbc, &handle); }
        ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, handle); }
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;
        SQLHSTMT handle = SQL_NULL_HSTMT;
    };

    struct Column {
        SQLSMALLINT cType = SQL_C_BINARY;
        std::size_t width = 0;
        std::vector<char> data;
        std::vector<SQLLEN> indicators;
    };

    // Integers as integers, bytes and single-byte text as they come, Unicode
    // text converted to the client charset: the cheapest readable form.
    static void describe(SQLHSTMT stmt, SQLUSMALLINT column, Column& c) {
        SQLCHAR name[256];
        SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeCol(stmt, column, name, sizeof name, &nameLength, &sqlType, &size, &digits,
                       &nullable);
        if (size > 16000) throw std::runtime_error("raw fetch: unbounded columns are not read");
        switch (sqlType) {
            case SQL_BIT:
            case SQL_TINYINT:
            case SQL_SMALLINT:
            case SQL_INTEGER:
            case SQL_BIGINT:
                c.cType = SQL_C_SBIGINT;
                c.width = sizeof(std::int64_t);
                break;
            case SQL_BINARY:
            case SQL_VARBINARY:
            case SQL_CHAR:
            case SQL_VARCHAR:
                c.cType = SQL_C_BINARY;
                c.width = std::max<std::size_t>(size, 1);
                break;
            default:
                c.cType = SQL_C_CHAR;
                c.width = std::max<std::size_t>(size, 64) * 3 + 1;
                break;
        }
    }

    static std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
        SQLCHAR state[6] = {}, message[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(
                SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length)))
            return "unknown ODBC failure";
        return std::string(reinterpret_cast<char*>(message));
    }

    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
    std::vector<Column> bound_;
};

}  // namespace bench
