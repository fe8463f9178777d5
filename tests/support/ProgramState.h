// The program's shared state for database tests of the core: the shared
// objects and the main thread's data module, in a directory of its own that
// holds the server list file; and the fault-test database.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "data/DBdm.h"
#include "support/Standin.h"

namespace testsupport {

inline const std::string kStandinUser = "sa";
inline const std::string kStandinPassword = "Korvane#1";

class ProgramState {
public:
    ProgramState();
    ~ProgramState();  // stops and joins every worker
    ProgramState(const ProgramState&) = delete;
    ProgramState& operator=(const ProgramState&) = delete;

private:
    std::filesystem::path m_previous;
    TdmDB m_dmDB;
};

// Configures the stand-in as a server and opens the shared connection on db;
// false when either fails.
bool ConnectThroughServerList(const Standin& standin, const std::string& db);

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// How many logged batches hold `part`.
int TimesLogged(const Standin& standin, const std::string& part);

// A game database of `characters` characters, each holding one unit of
// currency 1 and one piece of item 7, so totals and rankings count the rows
// they took.
std::string FaultDatabaseSql(int characters);

}  // namespace testsupport
