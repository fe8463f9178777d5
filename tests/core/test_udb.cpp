// The database routines and the per-thread data modules against the stand-in:
// the connection string and current pair of OpenDB, the exact statements of
// TableExists and GetIntValue, failures read as false, 0 or a closed query,
// and a worker that keeps its own database while the main thread moves on.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/DBdm.h"
#include "data/uDB.h"
#include "data/uGlobal.h"
#include "support/Standin.h"

namespace {

const std::string kPassword = "Korvane#1";
const std::string kOddPassword = "p;w}d{x}}";

// Each row fragment starts with the digit and the closing quote, so the prefix completes the
// literal. For example, prefix "A" gives ('A1', 7), ('A2', NULL) and ('A3', 9).
std::string gameScript(const std::string& prefix) {
    std::string script = "create table TBL_CHARACTER (FLD_USERID varchar(20), FLD_LEVEL int);";
    for (const char* row : {"1', 7", "2', NULL", "3', 9"})
        script += "insert into TBL_CHARACTER values ('" + prefix + row + ");";
    return script;
}

class UdbTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string dir = testsupport::makeTempDir();
        testsupport::createDatabase(dir, "GameA", gameScript("A"));
        testsupport::createDatabase(
            dir, "GameB", gameScript("B") + "insert into TBL_CHARACTER values ('B4', 1);");
        testsupport::StandinOptions options;
        options.dataDir = dir;
        options.logins = {{"sa", kPassword}, {"odd", kOddPassword}};
        // Created with new so it lives across all tests of the suite; TearDownTestSuite deletes it
        // once.
        s_standin = new testsupport::Standin(options);
    }
    static void TearDownTestSuite() {
        delete s_standin;
        s_standin = nullptr;
    }

    static bool openGame(const std::string& db) {
        return OpenDB(s_standin->host(), s_standin->portText(), db, "sa", kPassword);
    }
    static std::string lastBatch() {
        const auto batches = s_standin->loggedBatches();
        return batches.empty() ? std::string() : batches.back();
    }
    // Walks the query from its current row to eof, so the query is consumed; each row's FLD_USERID
    // is read by column name.
    static std::vector<std::string> userIds(db::DbQuery& query) {
        std::vector<std::string> ids;
        for (; !query.eof(); query.next()) ids.push_back(query.asString("FLD_USERID"));
        return ids;
    }

    static testsupport::Standin* s_standin;
    // Built on the test's own thread for each test. The worker test later expects g_conDB to be
    // this member's conDB.
    TdmDB m_module;  // this thread's shared connection and queries
};

testsupport::Standin* UdbTest::s_standin = nullptr;

// A fresh thread with its own TdmDB starts with empty globals, so five empty values have no
// earlier target to fall back on. OpenDB fails, and server, database and connection string all
// stay empty.
TEST_F(UdbTest, OpenDBWithFiveEmptyValuesBeforeAnyTargetFails) {
    // A thread of its own: no target was ever given there.
    bool opened = true;
    // The "x" starting values prove that the thread overwrote each of them.
    std::string server = "x", database = "x", connectionString = "x";
    std::thread([&] {
        TdmDB module;
        opened = OpenDB("", "", "", "", "");
        server = g_sCurServer;
        database = g_sCurDB;
        connectionString = ConnectionString();
    }).join();
    EXPECT_FALSE(opened);
    EXPECT_EQ(server, "");
    EXPECT_EQ(database, "");
    EXPECT_EQ(connectionString, "");
}

// The port follows the host after a comma in Data Source, and the password is copied in without
// quoting, braces and ';' included.
TEST_F(UdbTest, OpenDBBuildsTheConnectionStringAndRecordsThePair) {
    ASSERT_TRUE(OpenDB(s_standin->host(), s_standin->portText(), "GameA", "odd", kOddPassword));
    EXPECT_TRUE(g_conDB->connected());
    EXPECT_EQ(g_sCurServer, "127.0.0.1");
    EXPECT_EQ(g_sCurDB, "GameA");
    EXPECT_EQ(ConnectionString(), "Provider=SQLOLEDB.1;Data Source=127.0.0.1," +
                                      s_standin->portText() +
                                      ";Initial Catalog=GameA;User ID=odd;Password=p;w}d{x}};"
                                      "Persist Security Info=True;");
}

// After the connection is closed, five empty values reconnect with the stored target; the three
// A-prefixed ids prove that the query reached GameA.
TEST_F(UdbTest, OpenDBWithFiveEmptyValuesReopensTheLastTarget) {
    ASSERT_TRUE(openGame("GameA"));
    const std::string before = ConnectionString();
    g_conDB->close();
    EXPECT_TRUE(OpenDB("", "", "", "", ""));
    EXPECT_EQ(g_sCurServer, "127.0.0.1");
    EXPECT_EQ(g_sCurDB, "GameA");
    EXPECT_EQ(ConnectionString(), before);
    OpenQuery(*g_qryTmp, "select FLD_USERID from dbo.TBL_CHARACTER ");
    EXPECT_EQ(userIds(*g_qryTmp), (std::vector<std::string>{"A1", "A2", "A3"}));
}

TEST_F(UdbTest, OpenDBWithAnEmptyPortKeepsTheCommaAndUsesTheDefaultPort) {
    ASSERT_TRUE(openGame("GameA"));
    EXPECT_FALSE(OpenDB("127.0.0.1", "", "GameB", "sa", kPassword));  // nothing on 1433 here
    EXPECT_EQ(ConnectionString(),
              "Provider=SQLOLEDB.1;Data Source=127.0.0.1,;Initial Catalog=GameB;User ID=sa;"
              "Password=" +
                  kPassword + ";Persist Security Info=True;");
    EXPECT_EQ(g_sCurDB, "GameB");
}

// After a refused login, the connection is closed and the current pair names the refused GameB,
// not the GameA opened before. lastError carries the server's message.
TEST_F(UdbTest, OpenDBWithAWrongPasswordFailsClosedAndNamesTheRefusedTarget) {
    ASSERT_TRUE(openGame("GameA"));
    EXPECT_FALSE(OpenDB(s_standin->host(), s_standin->portText(), "GameB", "sa", "wrong"));
    EXPECT_FALSE(g_conDB->connected());
    EXPECT_EQ(g_sCurServer, "127.0.0.1");
    EXPECT_EQ(g_sCurDB, "GameB");
    EXPECT_NE(g_conDB->lastError().find("Login failed"), std::string::npos) << g_conDB->lastError();
}

// The batch is compared byte for byte: the object name is qualified with g_sCurDB, a trailing
// space follows, and the quote in TBL_O'X is doubled.
TEST_F(UdbTest, TableExistsAsksTheCatalogueOfTheCurrentDatabase) {
    ASSERT_TRUE(openGame("GameA"));
    EXPECT_TRUE(TableExists("TBL_CHARACTER"));
    EXPECT_EQ(
        lastBatch(),
        "select Count(*) from dbo.sysobjects where id = object_id('GameA.dbo.TBL_CHARACTER') ");
    EXPECT_FALSE(TableExists("TBL_HERO"));
    TableExists("TBL_O'X");
    EXPECT_EQ(lastBatch(),
              "select Count(*) from dbo.sysobjects where id = object_id('GameA.dbo.TBL_O''X') ");
}

// On a closed connection the catalogue statement fails, and TableExists reports false with
// g_qryTmp left closed.
TEST_F(UdbTest, TableExistsIsFalseWhenItsStatementFails) {
    ASSERT_TRUE(openGame("GameA"));
    g_conDB->close();
    EXPECT_FALSE(TableExists("TBL_CHARACTER"));
    EXPECT_FALSE(g_qryTmp->active());
}

// table, expr and where are passed to GetIntValue; statement is the exact batch it must send, and
// value is the result it must return.
struct IntValueCase {
    const char* name;
    const char* table;
    const char* expr;
    const char* where;
    const char* statement;
    std::int32_t value;
};

class GetIntValueTest : public UdbTest, public ::testing::WithParamInterface<IntValueCase> {};

TEST_P(GetIntValueTest, SendsTheStatementAndReadsTheFirstColumn) {
    const IntValueCase& c = GetParam();
    ASSERT_TRUE(openGame("GameA"));
    // Clearing the log makes lastBatch return GetIntValue's statement rather than anything
    // openGame sent.
    s_standin->clearLog();
    EXPECT_EQ(GetIntValue(c.table, c.expr, c.where), c.value);
    EXPECT_EQ(lastBatch(), c.statement);
}

// Without a condition the statement has no where clause and no trailing space; with one, it ends
// in " where <condition> ". A missing row and a NULL column both read as 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetIntValueTest,
    ::testing::Values(
        IntValueCase{"NoCondition", "TBL_CHARACTER", "Count(FLD_USERID)", "",
                     "select Count(FLD_USERID) from dbo.TBL_CHARACTER", 3},
        IntValueCase{"Condition", "TBL_CHARACTER", "FLD_LEVEL", "FLD_USERID='A3'",
                     "select FLD_LEVEL from dbo.TBL_CHARACTER where FLD_USERID='A3' ", 9},
        IntValueCase{"NoRow", "TBL_CHARACTER", "FLD_LEVEL", "FLD_USERID='none'",
                     "select FLD_LEVEL from dbo.TBL_CHARACTER where FLD_USERID='none' ", 0},
        IntValueCase{"Null", "TBL_CHARACTER", "FLD_LEVEL", "FLD_USERID='A2'",
                     "select FLD_LEVEL from dbo.TBL_CHARACTER where FLD_USERID='A2' ", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// After a success g_qryTmp stays open on its result; a statement on a missing table gives 0 and
// leaves the query closed.
TEST_F(UdbTest, GetIntValueGivesZeroAndClosesTheQueryOnFailure) {
    ASSERT_TRUE(openGame("GameA"));
    EXPECT_EQ(GetIntValue("TBL_CHARACTER", "Count(FLD_USERID)", ""), 3);
    EXPECT_TRUE(g_qryTmp->active());  // stays open on its result
    EXPECT_EQ(GetIntValue("TBL_NONE", "Count(*)", ""), 0);
    EXPECT_FALSE(g_qryTmp->active());
}

// GameB has 4 rows. A bad column leaves the caller's query inactive, at eof and with 0 records,
// without throwing; the same holds on a closed connection.
TEST_F(UdbTest, OpenQueryBindsToTheSharedConnectionAndSwallowsFailures) {
    ASSERT_TRUE(openGame("GameB"));
    db::DbQuery own;
    OpenQuery(own, "select FLD_USERID from dbo.TBL_CHARACTER ");
    EXPECT_EQ(own.connection(), g_conDB);
    EXPECT_EQ(own.recordCount(), 4);

    OpenQuery(own, "select FLD_NOPE from dbo.TBL_CHARACTER ");
    EXPECT_FALSE(own.active());
    EXPECT_TRUE(own.eof());
    EXPECT_EQ(own.recordCount(), 0);

    g_conDB->close();
    OpenQuery(own, "select FLD_USERID from dbo.TBL_CHARACTER ");
    EXPECT_FALSE(own.active());
}

// A statement the server refuses leaves the connection as it was; one at
// which the server closes the connection, also when it is asked again on a
// new one, or one on a connection that is closed, failed with it.
TEST_F(UdbTest, LastFailureTellsALostConnectionFromARefusedStatement) {
    testsupport::StandinOptions options;
    options.dataDir = testsupport::makeTempDir();
    testsupport::createDatabase(options.dataDir, "GameA", gameScript("A"));
    options.faults = {"close:0:FLD_LEVEL"};
    testsupport::Standin closing(options);
    ASSERT_TRUE(OpenDB(closing.host(), closing.portText(), "GameA", "sa", kPassword));
    db::DbQuery own;
    OpenQuery(own, "select FLD_USERID from dbo.TBL_CHARACTER ");
    EXPECT_TRUE(own.active());
    EXPECT_FALSE(LastFailureLostConnection());
    OpenQuery(own, "select FLD_NOPE from dbo.TBL_CHARACTER ");
    EXPECT_FALSE(own.active());
    EXPECT_FALSE(LastFailureLostConnection());
    EXPECT_FALSE(TableExists("TBL_NONE"));
    EXPECT_FALSE(LastFailureLostConnection());

    OpenQuery(own, "select FLD_LEVEL from dbo.TBL_CHARACTER ");
    EXPECT_FALSE(own.active());
    EXPECT_TRUE(LastFailureLostConnection());
    EXPECT_FALSE(g_conDB->connected());
    // Reconnects to the same target. A successful TableExists resets the flag, and then
    // GetIntValue on FLD_LEVEL loses the connection again and returns 0.
    ASSERT_TRUE(OpenDB("", "", "", "", ""));
    EXPECT_TRUE(TableExists("TBL_CHARACTER"));
    EXPECT_FALSE(LastFailureLostConnection());
    EXPECT_EQ(GetIntValue("TBL_CHARACTER", "FLD_LEVEL", "FLD_USERID='A1'"), 0);
    EXPECT_TRUE(LastFailureLostConnection());

    // A closed connection also counts as lost for the next failed statement.
    g_conDB->close();
    OpenQuery(own, "select FLD_USERID from dbo.TBL_CHARACTER ");
    EXPECT_FALSE(own.active());
    EXPECT_TRUE(LastFailureLostConnection());
}

// Every quote is doubled and the result is wrapped in quotes: O'Brien''s becomes 'O''Brien''''s',
// and the empty string becomes two quotes.
TEST_F(UdbTest, QuotedStrDoublesSingleQuotes) {
    EXPECT_EQ(QuotedStr(""), "''");
    EXPECT_EQ(QuotedStr("O'Brien''s"), "'O''Brien''''s'");
}

// A worker started on GameA keeps reading GameA after the main thread has
// reopened its shared connection on GameB, and the main thread's context is
// untouched by the worker's.
TEST_F(UdbTest, WorkerKeepsItsOwnDatabaseWhileTheMainThreadReopens) {
    ASSERT_TRUE(openGame("GameA"));
    // Taken on the main thread while it is on GameA; the worker's module is built from this
    // snapshot.
    const DbSnapshot snapshot = CaptureThreadDb();

    std::mutex mutex;
    std::condition_variable changed;
    bool workerReady = false, mainMoved = false;
    bool workerConnected = false;
    std::string workerDB;
    std::vector<std::string> workerIds;
    std::int32_t workerCount = -1;

    // The handshake makes the worker connect and signal ready, then wait until the main thread has
    // reopened on GameB. Its statements therefore run strictly after the reopen.
    std::thread worker([&] {
        WorkerDbModule module(snapshot);
        workerConnected = module.connected();
        {
            std::unique_lock lock(mutex);
            workerReady = true;
            changed.notify_all();
            changed.wait(lock, [&] { return mainMoved; });
        }
        // The g_qryTmp2 and g_sCurDB seen here are the worker's own, set up from the snapshot, so
        // they still point at GameA.
        OpenQuery(*g_qryTmp2, "select FLD_USERID from dbo.TBL_CHARACTER ");
        workerIds = userIds(*g_qryTmp2);
        workerCount = GetIntValue("TBL_CHARACTER", "Count(FLD_USERID)", "");
        workerDB = g_sCurDB;
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return workerReady; });
    }
    const bool reopened = openGame("GameB");
    {
        std::lock_guard lock(mutex);
        mainMoved = true;
        changed.notify_all();
    }
    worker.join();

    EXPECT_TRUE(reopened);
    EXPECT_TRUE(workerConnected);
    EXPECT_EQ(workerIds, (std::vector<std::string>{"A1", "A2", "A3"}));
    EXPECT_EQ(workerCount, 3);
    EXPECT_EQ(workerDB, "GameA");
    EXPECT_EQ(g_sCurDB, "GameB");
    // The main thread's g_conDB still refers to its fixture module, and a count of 4 confirms that
    // it is on GameB.
    EXPECT_EQ(g_conDB, &m_module.conDB);
    EXPECT_EQ(GetIntValue("TBL_CHARACTER", "Count(FLD_USERID)", ""), 4);
}

TEST_F(UdbTest, WorkerWithoutATargetStaysUnconnected) {
    bool connected = true;
    std::thread([&] {
        // A default snapshot carries no target, so the worker's module never connects.
        WorkerDbModule module(DbSnapshot{});
        connected = module.connected();
    }).join();
    EXPECT_FALSE(connected);
}

}  // namespace
