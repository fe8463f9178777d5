// Test helpers around the SQL Server stand-in: start and stop korvane-standin,
// generate game databases once per build, and build small fixture databases.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The stand-in's log line for a cancel (ATTENTION) that a client sent.
inline const std::string kAttentionLine = "<attention>";

struct StandinOptions {
    std::string dataDir;  // DIR with NAME.db files
    std::vector<std::pair<std::string, std::string>> logins{{"sa", "Korvane#1"}};
    int rowDelayUs = 0;
    // Each a "--fault" of korvane-standin, KIND:ROWS:TEXT, served in turn.
    std::vector<std::string> faults{};
    // "--after-select" of korvane-standin, TEXT:SQL; empty for none.
    std::string afterSelect{};
    // "--fault-message": the error faults' text; empty for SQL Server's own.
    std::string faultMessage{};
};

// What one LOGIN7 packet carried, as the stand-in received it.
struct LoggedLogin {
    std::string user;
    std::string password;
    std::string database;
    std::string serverName;
    bool operator==(const LoggedLogin&) const = default;
};

// A running korvane-standin on 127.0.0.1, logging every batch to its own file.
class Standin {
public:
    explicit Standin(StandinOptions options);
    ~Standin();  // SIGTERM, then wait
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    int port() const;
    std::string host() const;                        // "127.0.0.1"
    std::string portText() const;                    // std::to_string(port())
    void kill();                                     // SIGKILL now (fault tests)
    void restart();                                  // start again on the SAME port and log file
    std::vector<std::string> loggedBatches() const;  // lines of the --log file, in order
    int attentionsLogged() const;                    // cancels received, per the log
    std::vector<LoggedLogin> loggedLogins() const;   // every login received, in order
    void clearLog();

private:
    void start(int port);
    void stop(int signal);

    StandinOptions options_;
    std::string logFile_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Generated game databases (korvane-standin seed), made once per build and cached under
// the test cache directory; returns the directory holding Game01.db, Game02.db, Account.db.
std::string seededDataDir(int characters = 2000, int randomSeed = 1);
// A fresh empty temporary directory (removed at process exit).
std::string makeTempDir();
// Creates DIR/NAME.db and runs the SQL script (SQLite dialect, declared types SQL Server-like,
// e.g. "create table TBL_CHARACTER (FLD_ID int, FLD_CHARACTER nvarchar(30), ... FLD_MONEY
// varbinary(400))").
void createDatabase(const std::string& dir, const std::string& name, const std::string& sqlScript);
// Little-endian blob helpers for fixtures, as an SQL literal X'..'.
std::string blobLiteral(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> moneyBlob(const std::array<std::int32_t, 100>& values);  // 400 bytes LE

}  // namespace testsupport
