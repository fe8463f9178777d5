// Starts korvane-standin as a child process for a test and manages the cache of
// generated game databases and the temporary fixture directories.
#include "support/Standin.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Applied to each wait for a byte in readFirstLine, not to the whole line.
constexpr int kStartTimeoutMs = 60'000;

// Removes every directory handed out by makeTempDir when the process ends.
class TempDirRegistry {
public:
    // A function-local static, so its destructor runs at normal process exit and removes the
    // directories; a crash or _exit leaves them behind.
    static TempDirRegistry& instance() {
        static TempDirRegistry registry;
        return registry;
    }
    void add(const std::string& dir) {
        std::lock_guard lock(mutex_);
        dirs_.push_back(dir);
    }
    ~TempDirRegistry() {
        std::error_code ignored;
        for (const auto& dir : dirs_) fs::remove_all(dir, ignored);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> dirs_;
};

std::string makeDirFromTemplate(const fs::path& parent, const std::string& prefix) {
    // mkdtemp replaces the six X's in place and creates the directory, so pattern becomes its
    // path.
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    return pattern;
}

// Runs the stand-in with the arguments; returns the exit status (waits for it).
int runToCompletion(const std::vector<std::string>& args) {
    // argv[0] is used as a path; posix_spawn does no PATH search. The raw waitpid status is
    // returned for the caller to decode, with waits interrupted by a signal retried.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (int rc = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ); rc != 0)
        throw std::system_error(rc, std::generic_category(), "posix_spawn " + args[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Reads the first line the child writes to the pipe, waiting at most the timeout.
std::string readFirstLine(int fd) {
    // Reads one byte at a time so nothing past the newline is taken, with each byte given the full
    // timeout; throws on timeout or on the pipe's end.
    std::string line;
    char c = 0;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, kStartTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) throw std::runtime_error("korvane-standin did not report its port in time");
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("korvane-standin ended before listening: " + line);
        if (c == '\n') return line;
        line += c;
    }
}

}  // namespace

Standin::Standin(StandinOptions options) : options_(std::move(options)) {
    logFile_ = makeTempDir() + "/batches.log";
    start(0);
}

Standin::~Standin() { stop(SIGTERM); }

int Standin::port() const { return port_; }

std::string Standin::host() const { return "127.0.0.1"; }

std::string Standin::portText() const { return std::to_string(port_); }

void Standin::kill() { stop(SIGKILL); }

void Standin::restart() {
    stop(SIGTERM);
    start(port_);
}

// Reads the log anew on each call; a missing file gives no lines.
std::vector<std::string> Standin::loggedBatches() const {
    std::vector<std::string> lines;
    std::ifstream in(logFile_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int Standin::attentionsLogged() const {
    int count = 0;
    for (const std::string& line : loggedBatches()) count += line == kAttentionLine ? 1 : 0;
    return count;
}

std::vector<LoggedLogin> Standin::loggedLogins() const {
    // Two hex digits per byte, so "6162" becomes "ab"; a trailing odd digit is ignored.
    auto fromHex = [](const std::string& hex) {
        std::string text;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return text;
    };
    std::vector<LoggedLogin> logins;
    std::ifstream in(logFile_ + ".logins");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string field[4];
        // Each line holds four space-separated hex fields; missing fields decode to empty strings.
        for (std::string& f : field) std::getline(fields, f, ' ');
        logins.push_back(
            {fromHex(field[0]), fromHex(field[1]), fromHex(field[2]), fromHex(field[3])});
    }
    return logins;
}

void Standin::clearLog() {
    // The server appends, so truncating in place keeps its open descriptor valid.
    if (truncate(logFile_.c_str(), 0) != 0 && errno != ENOENT)
        throw std::system_error(errno, std::generic_category(), "truncate " + logFile_);
}

// Options become flags; the row delay goes only when above zero, and the after-select and fault
// message only when not empty.
void Standin::start(int port) {
    std::vector<std::string> args{KORVANE_STANDIN_PATH, "--data", options_.dataDir, "--port",
                                  std::to_string(port), "--log",  logFile_,         "--login-log",
                                  logFile_ + ".logins"};
    for (const auto& [user, password] : options_.logins) {
        args.push_back("--login");
        args.push_back(user + ":" + password);
    }
    if (options_.rowDelayUs > 0) {
        args.push_back("--row-delay-us");
        args.push_back(std::to_string(options_.rowDelayUs));
    }
    for (const std::string& fault : options_.faults) {
        args.push_back("--fault");
        args.push_back(fault);
    }
    if (!options_.afterSelect.empty()) {
        args.push_back("--after-select");
        args.push_back(options_.afterSelect);
    }
    if (!options_.faultMessage.empty()) {
        args.push_back("--fault-message");
        args.push_back(options_.faultMessage);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    // O_CLOEXEC closes both pipe ends in the child on exec, while the dup2 onto stdout gives it
    // one write end that survives.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // Not the test's own stderr: a server orphaned by a crashed test would
    // otherwise hold the test runner's output pipe open.
    const std::string errorFile = logFile_ + ".err";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed whatever happened, so reading sees the end of the pipe once
    // the child exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::system_error(rc, std::generic_category(), "posix_spawn korvane-standin");
    }
    // pid_ is set before reading so stop can kill and reap the child when the read fails.
    pid_ = pid;
    std::string line;
    try {
        line = readFirstLine(fds[0]);
    } catch (...) {
        close(fds[0]);
        stop(SIGKILL);
        throw;
    }
    close(fds[0]);
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) {
        stop(SIGKILL);
        throw std::runtime_error("unexpected first line from korvane-standin: " + line);
    }
    port_ = std::stoi(line.substr(prefix.size()));
}

void Standin::stop(int signal) {
    // Does nothing when no child runs, so the destructor after kill sends no second signal.
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::string seededDataDir(int characters, int randomSeed) {
    // The binary's size and time are part of the key, so a rebuilt generator makes fresh data.
    struct stat binary {};
    if (stat(KORVANE_STANDIN_PATH, &binary) != 0)
        throw std::system_error(errno, std::generic_category(), "stat korvane-standin");
    const fs::path cache = KORVANE_TEST_CACHE_DIR;
    fs::create_directories(cache);
    // With 100 characters and seed 7 the key is "seed-100-7-" followed by the binary's mtime and
    // size; a Game01.db already inside marks it done.
    const fs::path target =
        cache / ("seed-" + std::to_string(characters) + "-" + std::to_string(randomSeed) + "-" +
                 std::to_string(binary.st_mtime) + "-" + std::to_string(binary.st_size));
    if (fs::exists(target / "Game01.db")) return target.string();

    // Seeding happens in a directory of its own and is then renamed into place, so the target is
    // never seen half written.
    const std::string work = makeDirFromTemplate(cache, "seeding-");
    const int status =
        runToCompletion({KORVANE_STANDIN_PATH, "seed", "--out", work, "--characters",
                         std::to_string(characters), "--random-seed", std::to_string(randomSeed)});
    std::error_code ignored;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fs::remove_all(work, ignored);
        throw std::runtime_error("korvane-standin seed failed");
    }
    // Another process may have won the race; its copy is as good as ours.
    if (rename(work.c_str(), target.c_str()) != 0) fs::remove_all(work, ignored);
    if (!fs::exists(target / "Game01.db"))
        throw std::runtime_error("seeded data missing in " + target.string());
    return target.string();
}

// Registered so the directory is removed at process exit.
std::string makeTempDir() {
    std::string dir = makeDirFromTemplate(fs::temp_directory_path(), "korvane-test-");
    TempDirRegistry::instance().add(dir);
    return dir;
}

void createDatabase(const std::string& dir, const std::string& name, const std::string& sqlScript) {
    const std::string file = (fs::path(dir) / (name + ".db")).string();
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db);
        // sqlite3_open can hand back a handle even when it fails, so it is closed before throwing.
        sqlite3_close(db);
        throw std::runtime_error("cannot create " + file + ": " + message);
    }
    char* error = nullptr;
    // sqlite3_exec runs every statement of the script in turn, stopping at the first error.
    if (sqlite3_exec(db, sqlScript.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        sqlite3_close(db);
        throw std::runtime_error("fixture script failed for " + file + ": " + message);
    }
    sqlite3_close(db);
}

std::string blobLiteral(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    // Uppercase hex in an SQL blob literal: {0x01, 0xAB} gives X'01AB', and no bytes give X''.
    std::string literal = "X'";
    for (std::uint8_t b : bytes) {
        literal += digits[b >> 4];
        literal += digits[b & 0xF];
    }
    return literal + "'";
}

std::vector<std::uint8_t> moneyBlob(const std::array<std::int32_t, 100>& values) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(400);
    for (std::int32_t v : values) {
        // Each value becomes four little-endian bytes, 400 in all: 1 gives 01 00 00 00, and a
        // negative value goes out as its two's complement.
        auto u = static_cast<std::uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back((u >> shift) & 0xFF);
    }
    return bytes;
}

}  // namespace testsupport
