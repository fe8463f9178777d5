// The peer that no one here wrote: FreeTDS's own bsqldb (Debian freetds-bin)
// running the same statements against the same server, its output thrown
// away. Timed from its start to its exit, login included.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct BsqldbTarget {
    std::string host;
    std::string port;
    std::string database;
    std::string user;
    std::string password;
};

// Seconds that bsqldb takes for the statements, one batch each; nullopt when
// it cannot be started or fails.
inline std::optional<double> timeBsqldb(const BsqldbTarget& target,
                                        const std::vector<std::string>& statements,
                                        const std::string& scratchDir) {
    const std::string input = scratchDir + "/bsqldb-input.sql";
    {
        std::ofstream file(input, std::ios::trunc);
        for (const std::string& statement : statements) file << statement << "\ngo\n";
        if (!file) return std::nullopt;
    }
    const std::string server = target.host + ":" + target.port;
    const std::string errors = scratchDir + "/bsqldb-errors.txt";
    const std::vector<std::string> args = {
        "bsqldb",        "-S", server, "-U", target.user, "-P", target.password, "-D",
        target.database, "-i", input,  "-o", "/dev/null", "-e", errors};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The TDS version Korvane speaks; the server is named by address, so no
    // freetds.conf entry is needed.
    std::vector<std::string> environment = {"TDSVER=7.2"};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("TDSVER=", 0) != 0) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "bsqldb", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return seconds;
}

}  // namespace bench
