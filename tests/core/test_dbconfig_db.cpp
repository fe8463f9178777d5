// The server list against the SQL Server stand-in: listing a server's
// databases, which entry of a host connects, the current pair as the
// connection cache, and a server that is down for a while.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "data/DBdm.h"
#include "data/uDB.h"
#include "data/uDBConfig.h"
#include "data/uGlobal.h"
#include "support/Standin.h"

namespace fs = std::filesystem;

namespace {

const std::string kPassword = "Korvane#1";
// Counted as an exact batch text, trailing blank included, so any change to the statement's text
// shows up as zero queries.
const std::string kCatalogueSql = "select Name from master..SysDatabases order by Name ";
const std::string kClosedPort = "1";  // nothing listens there

class ServerListDb : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string dir = testsupport::makeTempDir();
        for (const char* name : {"GameB", "GameA"}) {
            testsupport::createDatabase(dir, name,
                                        "create table TBL_CHARACTER (FLD_USERID varchar(20));");
        }
        testsupport::StandinOptions options;
        options.dataDir = dir;
        options.logins = {{"sa", kPassword}};
        s_standin = new testsupport::Standin(options);
    }
    static void TearDownTestSuite() {
        delete s_standin;
        s_standin = nullptr;
    }

    // Clearing the log makes catalogueQueries count only this test's statements.
    void SetUp() override {
        m_previous = fs::current_path();
        fs::current_path(testsupport::makeTempDir());  // AddConfig saves here
        s_standin->clearLog();
    }
    void TearDown() override { fs::current_path(m_previous); }

    static std::string host() { return s_standin->host(); }
    static std::string port() { return s_standin->portText(); }
    static long catalogueQueries() {
        const auto batches = s_standin->loggedBatches();
        return std::count(batches.begin(), batches.end(), kCatalogueSql);
    }

    static testsupport::Standin* s_standin;
    TdmDB m_module;
    TServerList m_list;

private:
    fs::path m_previous;
};

testsupport::Standin* ServerListDb::s_standin = nullptr;

}  // namespace

// One catalogue query fills the entry's names in name order and leaves the connection on the
// host's master database.
TEST_F(ServerListDb, ListsEveryDatabaseInNameOrderAndLeavesMasterCurrent) {
    m_list.AddConfig(host(), port(), "sa", kPassword);
    ASSERT_TRUE(m_list.LoadDBFromServer(host()));

    const auto& names = m_list.Items(0)->slDB;
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    const auto a = std::find(names.begin(), names.end(), "GameA");
    const auto b = std::find(names.begin(), names.end(), "GameB");
    EXPECT_TRUE(a != names.end() && b != names.end() && a < b);
    EXPECT_NE(std::find(names.begin(), names.end(), "master"), names.end());
    EXPECT_EQ(catalogueQueries(), 1);
    EXPECT_EQ(g_sCurServer, host());
    EXPECT_EQ(g_sCurDB, "master");

    // A second listing replaces the names rather than adding to them.
    ASSERT_TRUE(m_list.LoadDBFromServer(host()));
    EXPECT_EQ(m_list.Items(0)->slDB, names);
}

// Both entries of the host are tried: the wrong password gives the first no names, the second
// lists them, and only the login that opened sent the catalogue query.
TEST_F(ServerListDb, EveryEntryOfAHostIsListedAndTheFirstOneConnects) {
    m_list.AddConfig(host(), port(), "sa", "wrong password");
    m_list.AddConfig(host(), port(), "sa", kPassword);

    EXPECT_TRUE(m_list.LoadDBFromServer(host())) << "one of the host's connections opened";
    EXPECT_TRUE(m_list.Items(0)->slDB.empty());
    EXPECT_FALSE(m_list.Items(1)->slDB.empty());
    EXPECT_EQ(catalogueQueries(), 1);

    // ConnectToDB takes the host's first entry, so the wrong password fails, yet the current pair
    // still becomes host and GameA.
    EXPECT_FALSE(m_list.ConnectToDB(host(), "GameA")) << "the first entry's login is refused";
    EXPECT_EQ(g_sCurServer, host());
    EXPECT_EQ(g_sCurDB, "GameA");
}

// Port 1 refuses the connection: the stale names are cleared, no catalogue query is sent and the
// current database is still master.
TEST_F(ServerListDb, AnUnreachableOrUnknownHostIsReportedAsAFailure) {
    m_list.AddConfig(host(), kClosedPort, "sa", kPassword);
    m_list.Items(0)->slDB = {"stale"};
    EXPECT_FALSE(m_list.LoadDBFromServer(host()));
    EXPECT_TRUE(m_list.Items(0)->slDB.empty());
    EXPECT_EQ(g_sCurDB, "master");
    EXPECT_EQ(catalogueQueries(), 0);

    EXPECT_FALSE(m_list.LoadDBFromServer("no-such-entry"));
}

// After the listing the current pair is host and master, the cached connection.
TEST_F(ServerListDb, TheCurrentPairIsReusedWhileOpenAndRetriedWhenClosed) {
    m_list.AddConfig(host(), port(), "sa", kPassword);
    ASSERT_TRUE(m_list.LoadDBFromServer(host()));

    // The server goes down: the open current pair is reused without a new
    // login, while another pair must reconnect and fails.
    s_standin->kill();
    EXPECT_TRUE(m_list.ConnectToDB(host(), "master"));
    EXPECT_FALSE(m_list.ConnectToDB(host(), "GameA"));
    EXPECT_FALSE(g_conDB->connected());

    // Back up: the same pair, now closed, gets a new attempt.
    s_standin->restart();
    EXPECT_TRUE(m_list.ConnectToDB(host(), "GameA"));
    EXPECT_EQ(g_sCurDB, "GameA");
    EXPECT_EQ(ConnectionString(), FormatConnectionString(host(), port(), "GameA", "sa", kPassword));
}

// An empty server or database name falls back to the last target, GameB here, both while the
// connection is open and after it has been closed.
TEST_F(ServerListDb, EmptyNamesKeepOrReopenTheLastTarget) {
    m_list.AddConfig(host(), port(), "sa", kPassword);
    ASSERT_TRUE(m_list.ConnectToDB(host(), "GameB"));

    for (const auto& [server, database] :
         std::vector<std::pair<std::string, std::string>>{{"", ""}, {host(), ""}, {"", "GameA"}}) {
        EXPECT_TRUE(m_list.ConnectToDB(server, database));
        EXPECT_EQ(g_sCurDB, "GameB") << "an open connection stays where it is";
        g_conDB->close();
        EXPECT_TRUE(m_list.ConnectToDB(server, database)) << "a closed one reopens its last target";
        EXPECT_EQ(g_sCurDB, "GameB");
    }
}

// A fresh thread with its own module has a connection that never had a target, unlike this
// thread's, so the fallback has nothing to reopen.
TEST_F(ServerListDb, EmptyNamesWithoutAnyTargetFail) {
    bool connected = true;
    std::thread fresh([&] {
        TdmDB module;  // a thread whose connection never had a target
        TServerList list;
        connected = list.ConnectToDB("", "");
    });
    fresh.join();
    EXPECT_FALSE(connected);
}

// The trailing blank makes the host match no entry; the attempt still goes ahead with an empty
// port, user and password, and it fails.
TEST_F(ServerListDb, AnUnknownHostConnectsWithEmptyCredentials) {
    EXPECT_FALSE(m_list.ConnectToDB("127.0.0.1 ", "GameA"));
    EXPECT_EQ(ConnectionString(), FormatConnectionString("127.0.0.1 ", "", "GameA", "", ""));
}
