// What an open of the program's own costs over a bare SQLDriverConnectW with
// the same connection string, against the stand-in: alone, and with 1,000
// other descriptors (sockets) open in the process. Opens of the two kinds
// alternate, so that both meet the same machine. Usage: bench_open [opens]
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Figures.h"
#include "platform/odbc/ConnectionString.h"
#include "platform/odbc/DbConnection.h"
#include "platform/odbc/OdbcCall.h"
#include "support/Standin.h"

namespace {

// Set on each bare handle, so a server that stops answering fails that open after 15 seconds
// instead of blocking the run.
constexpr SQLULEN kLoginTimeoutSeconds = 15;

double millisecondsSince(bench::Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(bench::Clock::now() - start).count();
}

// Only SQLDriverConnectW is timed; handle allocation and the timeout come before the clock. Any
// failure exits with status 1, so no median includes a failed open.
double bareOpen(const std::basic_string<SQLWCHAR>& text) {
    db::odbc::Handle dbc(SQL_HANDLE_DBC, db::odbc::environment());
    SQLSetConnectAttr(dbc.get(), SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);
    // Copied because SQLDriverConnectW takes a non-const buffer.
    auto wide = text;
    const auto start = bench::Clock::now();
    const SQLRETURN rc = SQLDriverConnectW(dbc.get(), nullptr, wide.data(), SQL_NTS, nullptr, 0,
                                           nullptr, SQL_DRIVER_NOPROMPT);
    const double elapsed = millisecondsSince(start);
    if (!SQL_SUCCEEDED(rc)) {
        std::fprintf(stderr, "bare open failed\n");
        std::exit(1);
    }
    return elapsed;
}

// The clock spans the whole open, so all that DbConnection does besides the driver call counts
// against it.
double programOpen(const db::DbTarget& target) {
    db::DbConnection connection;
    connection.setTarget(target);
    const auto start = bench::Clock::now();
    const bool opened = connection.open();
    const double elapsed = millisecondsSince(start);
    if (!opened) {
        std::fprintf(stderr, "open failed: %s\n", connection.lastError().c_str());
        std::exit(1);
    }
    return elapsed;
}

// The connection string is built once from the same target as the program's open; the figure is
// the difference of the two medians, passing at 1 ms or less. With 200 opens each median is the
// 101st sorted value.
bool report(const std::string& label, const db::DbTarget& target, int opens) {
    const auto text = db::odbc::wideText(db::connectionString(target));
    std::vector<double> bare, ours;
    for (int i = 0; i < opens; ++i) {
        bare.push_back(bareOpen(text));
        ours.push_back(programOpen(target));
    }
    const double bareMs = bench::median(bare);
    const double oursMs = bench::median(ours);
    const double over = oursMs - bareMs;
    std::printf(
        "%s: %.3f ms  bare SQLDriverConnectW %.3f ms  ratio %.2f  over it %.3f ms "
        "(target <= 1 ms)  %s\n",
        label.c_str(), oursMs, bareMs, oursMs / bareMs, over, over <= 1.0 ? "PASS" : "MISS");
    std::fflush(stdout);
    return over <= 1.0;
}

}  // namespace

int main(int argc, char** argv) {
    const int opens = argc > 1 ? std::atoi(argv[1]) : 200;
    const std::string dir = testsupport::makeTempDir();
    testsupport::createDatabase(dir, "Bench", "create table TBL_CHARACTER (FLD_ID int);");
    testsupport::Standin standin(testsupport::StandinOptions{dir});
    const db::DbTarget target{standin.host(), standin.portText(), "Bench", "sa", "Korvane#1"};
    std::printf("median of %d opens each; load average %s\n", opens, bench::loadAverage().c_str());

    report("open, alone", target, opens);
    // Each socketpair fills two slots, so 500 calls give 1,000 descriptors, held open through the
    // second report and closed at the end.
    std::vector<int> others(1000);
    for (std::size_t i = 0; i < others.size(); i += 2)
        socketpair(AF_UNIX, SOCK_STREAM, 0, &others[i]);
    report("open, 1,000 other descriptors", target, opens);
    for (int fd : others) close(fd);
    return 0;
}
