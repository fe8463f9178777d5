// Rows per second that korvane-standin delivers to an ODBC client over
// loopback, for 450-byte rows shaped like the character list's.
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/Standin.h"

int main(int argc, char** argv) {
    // The count sets both the rows created and the fetch count the exit status checks.
    const int rows = argc > 1 ? std::atoi(argv[1]) : 300000;
    const std::string dir = testsupport::makeTempDir();
    // The CTE's base row is always inserted, so a count of 0 still gives row 1, and the exit check
    // then fails.
    testsupport::createDatabase(dir, "Bench",
                                R"(
create table TBL_CHARACTER (FLD_ID int, FLD_CHARACTER nvarchar(30), FLD_ACCOUNT varchar(20),
  FLD_USERID varchar(20), FLD_SEX tinyint, FLD_JOB tinyint, FLD_LEVEL int, FLD_MONEY varbinary(400));
with recursive c(n) as (select 1 union all select n + 1 from c where n < )" +
                                    std::to_string(rows) + R"()
insert into TBL_CHARACTER select n, '角色名' || n, 'acct' || n, 'U' || n, n % 2, n % 3, n % 80,
  zeroblob(400) from c;
)");
    testsupport::Standin server(testsupport::StandinOptions{dir});

    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const std::string connect = "DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=" + server.portText() +
                                ";DATABASE=Bench;UID=sa;PWD=Korvane#1;TDS_Version=7.4;"
                                "ClientCharset=UTF-8";
    if (!SQL_SUCCEEDED(SQLDriverConnect(
            dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connect.c_str())), SQL_NTS,
            nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    // The clock covers the execute and every fetch, not the login.
    const auto start = std::chrono::steady_clock::now();
    SQLExecDirect(stmt,
                  reinterpret_cast<SQLCHAR*>(const_cast<char*>(
                      "select FLD_ID, FLD_CHARACTER, FLD_ACCOUNT, FLD_USERID, FLD_SEX, FLD_JOB, "
                      "FLD_LEVEL, FLD_MONEY from dbo.TBL_CHARACTER ")),
                  SQL_NTS);
    SQLINTEGER id = 0;
    SQLLEN idLength = 0, moneyLength = 0;
    unsigned char money[400];
    // Only columns 1 and 8 are bound; SQLFetch copies nothing into the program for the other six.
    SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idLength);
    SQLBindCol(stmt, 8, SQL_C_BINARY, money, sizeof money, &moneyLength);
    long fetched = 0;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) ++fetched;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("rows %ld in %.3f s: %.0f rows/s\n", fetched, seconds, fetched / seconds);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    // Exits 0 only when every inserted row came back.
    return fetched == rows ? 0 : 1;
}
