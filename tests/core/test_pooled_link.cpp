// A stop on a connection that the driver manager's pool handed out again:
// with pooling switched on in odbcinst.ini, a second worker reuses the first
// one's connection and makes no new socket, and its stop must still find the
// link and end at once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "data/uGlobal.h"
#include "data/uPlay.h"
#include "support/ProgramState.h"
#include "support/Standin.h"
#include "workers/Worker.h"
#include "workers/thdLoadPlay.h"

namespace {

using namespace std::chrono_literals;

std::string s_iniDir;

void RemoveIniDir() { std::filesystem::remove_all(s_iniDir); }

// This process's odbcinst.ini: the system's, with pooling on. Set before
// main(), ahead of the first ODBC call, which reads it.
const bool kPoolingOn = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "korvane-pooling-XXXXXX").string();
    if (!mkdtemp(dir.data())) return false;
    s_iniDir = dir;
    std::atexit(RemoveIniDir);
    // A pooled connection is kept for CPTimeout seconds; none set or empty
    // means it is gone within the second.
    std::ifstream system("/etc/odbcinst.ini");
    std::ostringstream ini;
    ini << "[ODBC]\nPooling=Yes\n\n";
    for (std::string line; std::getline(system, line);) {
        if (line.rfind("CPTimeout", 0) == 0) continue;
        ini << line << '\n';
        if (line == "[FreeTDS]") ini << "CPTimeout=600\n";
    }
    std::ofstream(dir + "/odbcinst.ini") << ini.str();
    return setenv("ODBCSYSINI", dir.c_str(), 1) == 0;
}();

constexpr const char* kSilentLoad = "where FLD_LEVEL>=0";

TEST(PooledConnection, AStopFindsTheLinkOfAConnectionHandedOutAgain) {
    ASSERT_TRUE(kPoolingOn);
    const std::string data = testsupport::makeTempDir();
    testsupport::createDatabase(data, "Faults", testsupport::FaultDatabaseSql(6000));
    testsupport::StandinOptions options{data};
    options.faults = {std::string("silent:0:") + kSilentLoad};
    testsupport::Standin standin(options);
    testsupport::ProgramState program;
    ASSERT_TRUE(testsupport::ConnectThroughServerList(standin, "Faults"));

    // The first load's connection goes back to the pool when it ends.
    NewWorker<TthdLoadPlay>().LoadPlay("", -2, *g_Info);
    ASSERT_TRUE(testsupport::WaitFor([] { return g_Info->bFinish.load(); }, 30s));
    ASSERT_FALSE(g_Info->bShort);
    const std::size_t logins = standin.loggedLogins().size();

    NewWorker<TthdLoadPlay>().LoadPlay(std::string(kSilentLoad).substr(6), -2, *g_Info);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return testsupport::TimesLogged(standin, kSilentLoad) > 0; }, 30s));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(standin.loggedLogins().size(), logins) << "the pool made a new connection";

    const auto stoppedAt = std::chrono::steady_clock::now();
    StopWorkerAndWait(*g_Info);
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 1500ms);
    EXPECT_GE(standin.attentionsLogged(), 1);
}

}  // namespace
