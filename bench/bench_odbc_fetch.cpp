// Figures of the ODBC layer against the stand-in: the time of a login, and
// the time and memory of reading a large result of the character columns
// whole (the page loader's statement). Usage: bench_odbc_fetch [rows]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/odbc/DbConnection.h"
#include "platform/odbc/DbQuery.h"
#include "support/Standin.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Resident set size in MiB, from /proc/self/status.
double residentMiB(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::atof(line.c_str() + std::string(field).size()) / 1024;
    return 0;
}

// The recursive CTE yields 1 through rows and always its base row, so a count of 0 still inserts
// row 1; level cycles through i % 100 and money is 400 zero bytes.
std::string characterTable(long rows) {
    return "create table TBL_CHARACTER (FLD_ID int, FLD_CHARACTER nvarchar(30),"
           " FLD_ACCOUNT varchar(30), FLD_USERID varchar(30), FLD_SEX int, FLD_JOB int,"
           " FLD_LEVEL int, FLD_MONEY varbinary(400));"
           "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
           std::to_string(rows) +
           ") insert into TBL_CHARACTER select i, '角色' || i, 'acct' || i, 'U' || i,"
           " i % 2, i % 3, i % 100, zeroblob(400) from n;";
}

}  // namespace

int main(int argc, char** argv) {
    // std::atol turns a non-number into 0, which creates the one-row table described above.
    const long rows = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    const std::string dir = testsupport::makeTempDir();
    std::printf("creating %ld rows...\n", rows);
    testsupport::createDatabase(dir, "Bench", characterTable(rows));
    testsupport::Standin standin(testsupport::StandinOptions{dir});
    const db::DbTarget target{standin.host(), standin.portText(), "Bench", "sa", "Korvane#1"};

    // Opens the same connection 20 times and prints the mean per open; the first failure ends the
    // run with status 1.
    constexpr int kLogins = 20;
    db::DbConnection connection;
    connection.setTarget(target);
    auto start = Clock::now();
    for (int i = 0; i < kLogins; ++i) {
        if (!connection.open()) {
            std::printf("login failed: %s\n", connection.lastError().c_str());
            return 1;
        }
    }
    std::printf("login: %.2f ms each\n", millisecondsSince(start) / kLogins);

    db::DbQuery first;
    first.setConnection(&connection);
    first.setSql(
        "select top 50 FLD_ID, FLD_CHARACTER, FLD_ACCOUNT, FLD_USERID, FLD_SEX, FLD_JOB, "
        "FLD_LEVEL, FLD_MONEY from dbo.TBL_CHARACTER ");
    // Times the 50-row page by itself, before the whole-table read below.
    start = Clock::now();
    first.open();
    std::printf("first page of 50 rows: %.2f ms\n", millisecondsSince(start));

    // Read just before the large query, so the difference after it is the memory its result holds;
    // VmHWM then gives the process's peak.
    const double before = residentMiB("VmRSS:");
    db::DbQuery query;
    query.setConnection(&connection);
    query.setSql(
        "select FLD_ID, FLD_CHARACTER, FLD_ACCOUNT, FLD_USERID, FLD_SEX, FLD_JOB, "
        "FLD_LEVEL, FLD_MONEY from dbo.TBL_CHARACTER ");
    start = Clock::now();
    query.open();
    const double elapsed = millisecondsSince(start);
    // Rows per second is the count over elapsed seconds: 1,000,000 rows in 2,000 ms reports
    // 500,000 rows/s.
    std::printf("whole result: %d rows in %.0f ms (%.0f rows/s)\n", query.recordCount(), elapsed,
                query.recordCount() / (elapsed / 1000));
    std::printf("memory held by the result: %.0f MiB (peak RSS of the process %.0f MiB)\n",
                residentMiB("VmRSS:") - before, residentMiB("VmHWM:"));
    return 0;
}
