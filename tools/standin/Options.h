// The command line of korvane-standin: serving (--data, --login, --port, --log,
// --login-log, --row-delay-us, --fault …, --fault-message, --after-select) and
// generating game databases (seed --out, --characters, --random-seed), and
// --help.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace standin {

// A fault to serve on purpose: once a select whose text contains `match`
// has sent `afterRows` rows, the server sends an error, goes silent (reads
// and drops everything, answers nothing), closes the connection, or hangs:
// goes silent and from then on accepts new connections but never answers
// them, as a hung host does.
struct Fault {
    enum class Kind { None, Error, Silent, Close, Hang };
    Kind kind = Kind::None;
    std::uint64_t afterRows = 0;
    std::string match;
    std::string message;  // the error's text; empty: SQL Server's deadlock message
};

// A change to serve on purpose: once, right after the first select whose
// text contains `match` has produced its whole result, `sql` (SQLite) runs on
// that session's database, as if another client had changed it just then.
struct AfterSelect {
    std::string match;
    std::string sql;  // empty for none
};

struct ServeOptions {
    std::string dataDir;
    std::vector<std::pair<std::string, std::string>> logins;
    int port = 0;
    std::string logFile;
    std::string loginLogFile;
    int rowDelayUs = 0;
    // Served in turn: each is armed until it has been served once; the last
    // stays armed.
    std::vector<Fault> faults;
    AfterSelect afterSelect;
};

struct SeedOptions {
    std::string outDir;
    int characters = 5000;
    std::uint64_t randomSeed = 1;
};

struct CommandLine {
    bool help = false;  // --help anywhere: print kUsage and do nothing else
    bool seed = false;
    ServeOptions serve;
    SeedOptions seedOptions;
};

// Throws std::invalid_argument with a message for the user.
CommandLine parseCommandLine(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace standin
