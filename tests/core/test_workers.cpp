// The four background workers against the stand-in: the statements they send,
// what they leave in the character list or the totals and in the progress
// record, stops, failures, and a grid reading pages while a worker inserts.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data/DBdm.h"
#include "data/uDB.h"
#include "data/uGlobal.h"
#include "data/uPlay.h"
#include "platform/odbc/DbConnection.h"
#include "support/SilentServer.h"
#include "support/Standin.h"
#include "workers/thdCalcServerMoney.h"
#include "workers/thdLoadItemPlay.h"
#include "workers/thdLoadPlay.h"
#include "workers/thdSortPlay.h"

namespace {

using namespace std::chrono_literals;

// The login that Open and the test servers use for user sa.
const std::string kPassword = "Korvane#1";

// The first statement the page loader sends, limited to one 50-row page. The trailing space lets
// the tests append "where <condition> " to build the exact text.
const std::string kFirst =
    "select top 50 FLD_ID, FLD_CHARACTER, FLD_ACCOUNT, FLD_USERID, FLD_SEX, FLD_JOB, FLD_LEVEL, "
    "FLD_MONEY from dbo.TBL_CHARACTER ";
// COUNT of a column skips NULLs, so rows without a user id are not counted.
const std::string kCount = "select Count(FLD_USERID) from dbo.TBL_CHARACTER";
// The same columns as kFirst without the row limit, sent when the whole table has to be read.
const std::string kSecond =
    "select FLD_ID, FLD_CHARACTER, FLD_ACCOUNT, FLD_USERID, FLD_SEX, FLD_JOB, FLD_LEVEL, "
    "FLD_MONEY from dbo.TBL_CHARACTER ";

// Currency 0 equals the id, so every id ranks distinctly. Currency 4 repeats often. Currency 9
// runs from -3 to 3; for id 1 it is 13 % 7 - 3 = 3, and currency 4 is 37.
TMoney MoneyOf(int id) {
    TMoney money{};
    money[0] = id;
    money[4] = (id * 37) % 101;  // many equal values
    money[9] = (id * 13) % 7 - 3;
    return money;
}

// FLD_MONEY holds up to 400 bytes, the 100 four-byte currencies that ApplyBlob accepts.
const char* const kCharacterTable =
    "create table TBL_CHARACTER (FLD_ID int, FLD_CHARACTER nvarchar(30), FLD_ACCOUNT "
    "nvarchar(30), FLD_USERID varchar(20), FLD_SEX int, FLD_JOB int, FLD_LEVEL int, FLD_MONEY "
    "varbinary(400));";

// The level is passed as raw SQL text, so a case can insert a quoted string or a value too large
// for 32 bits. The user id must already have its quotes doubled, as in "o''q".
std::string CharacterRow(int id, const std::string& userId, const std::string& level) {
    return "insert into TBL_CHARACTER values (" + std::to_string(id) + ", 'c" + std::to_string(id) +
           "', 'a" + std::to_string(id) + "', '" + userId + "', " + std::to_string(id % 2) + ", " +
           std::to_string(id % 3) + ", " + level + ", " +
           testsupport::blobLiteral(testsupport::moneyBlob(MoneyOf(id))) + ");";
}

// Rows with ids 1 to count, user ids "u<id>" and level 7. A count of 0 gives only the empty table.
std::string Characters(int count) {
    std::string script = kCharacterTable;
    for (int id = 1; id <= count; ++id) script += CharacterRow(id, "u" + std::to_string(id), "7");
    return script;
}

std::string ItemTable(const std::string& name) {
    return "create table " + name +
           " (FLD_USERID varchar(20), FLD_INDEX int, FLD_MAKEINDEX int, FLD_OVERLAP int);";
}

// FLD_MAKEINDEX is always 1. An overlap of 0 counts as one item in the ranker's sum.
std::string Item(const std::string& table, const std::string& userId, int index, int overlap) {
    return "insert into " + table + " values ('" + userId + "', " + std::to_string(index) +
           ", 1, " + std::to_string(overlap) + ");";
}

// Item 1001: hero1 has 2 singles on the body and a stack of 5 in the bag;
// "o'q" 2 in storage; auc 3 at auction only; ghost (no character row) 1 +
// 2 in the hero tables. Without the auction table, auc holds none.
std::string ItemScript(bool withHeroTables, bool withAuction = true) {
    // hero1 totals 1 + 1 + 5 = 7. "none" holds only item 55, so it never appears for item 1001.
    // ghost has no character row, so its lookup finds nothing.
    std::string script = kCharacterTable;
    script += CharacterRow(1, "hero1", "7") + CharacterRow(2, "o''q", "7") +
              CharacterRow(3, "auc", "7") + CharacterRow(4, "none", "7");
    for (const char* t : {"TBL_ITEM_BODY", "TBL_ITEM_BAG", "TBL_ITEM_STORAGE"}) {
        script += ItemTable(t);
    }
    script += Item("TBL_ITEM_BODY", "hero1", 1001, 0) + Item("TBL_ITEM_BODY", "hero1", 1001, 0) +
              Item("TBL_ITEM_BODY", "none", 55, 9) + Item("TBL_ITEM_BAG", "hero1", 1001, 5) +
              Item("TBL_ITEM_STORAGE", "o''q", 1001, 2);
    if (withAuction)
        script += ItemTable("TBL_ITEM_PAIMAI") + Item("TBL_ITEM_PAIMAI", "auc", 1001, 3);
    if (withHeroTables) {
        script += ItemTable("TBL_HERO_BODY") + ItemTable("TBL_HERO_BAG") +
                  Item("TBL_HERO_BODY", "ghost", 1001, 0) + Item("TBL_HERO_BAG", "ghost", 1001, 2);
    }
    return script;
}

// Item 7: five holders on the body, 200 more in the bag.
std::string ManyHoldersScript(bool withCharacters) {
    // Character ids are 1 to 5 for b0 to b4 and 10 to 209 for g0 to g199.
    std::string script = kCharacterTable;
    for (const char* t : {"TBL_ITEM_BODY", "TBL_ITEM_BAG", "TBL_ITEM_STORAGE", "TBL_ITEM_PAIMAI"}) {
        script += ItemTable(t);
    }
    for (int i = 0; i < 5; ++i) {
        script += Item("TBL_ITEM_BODY", "b" + std::to_string(i), 7, 0);
        if (withCharacters) script += CharacterRow(i + 1, "b" + std::to_string(i), "7");
    }
    for (int i = 0; i < 200; ++i) {
        script += Item("TBL_ITEM_BAG", "g" + std::to_string(i), 7, 0);
        if (withCharacters) script += CharacterRow(i + 10, "g" + std::to_string(i), "7");
    }
    // Without characters, the create-table text is cut from the front of the script, where it
    // always stands, so the database holds no TBL_CHARACTER.
    if (!withCharacters) script.erase(0, std::string(kCharacterTable).size());
    return script;
}

// The blob is SQL literal text, so "NULL" can be passed as well.
std::string MoneyRow(const std::string& blob) {
    return "insert into TBL_CHARACTER (FLD_USERID, FLD_MONEY) values ('m', " + blob + ");";
}

// Builds all 100 currencies, zero except the ones listed.
std::string MoneyRow(std::initializer_list<std::pair<int, std::int32_t>> values) {
    std::array<std::int32_t, 100> money{};
    for (auto [index, value] : values) money[index] = value;
    return MoneyRow(testsupport::blobLiteral(testsupport::moneyBlob(money)));
}

// Currency 2 is at the 32-bit maximum in three rows, and currency 5 holds -3 and 1. The NULL row
// and the 396-byte row must add nothing.
std::string MoneyScript() {
    return std::string(kCharacterTable) + MoneyRow({{0, 99999999}, {1, 2147483647}}) +
           MoneyRow({{0, 1}, {2, 2147483647}, {3, -5}, {4, 150000000}}) + MoneyRow("NULL") +
           MoneyRow(testsupport::blobLiteral(std::vector<std::uint8_t>(396, 1))) +
           MoneyRow({{2, 2147483647}, {3, -100000000}, {4, -1}, {5, -3}}) +
           MoneyRow({{2, 2147483647}, {5, 1}});
}

// One transaction per fixture database: thousands of rows in a blink.
void CreateDatabase(const std::string& dir, const std::string& name, const std::string& script) {
    // One transaction around the whole script, so each insert is not committed on its own.
    testsupport::createDatabase(dir, name, "begin;" + script + "commit;");
}

class WorkerTest : public ::testing::Test {
protected:
    // All fixture databases are built once into one temporary directory, which the shared test
    // server serves to every test. The raw pointers are freed in TearDownTestSuite.
    static void SetUpTestSuite() {
        const std::string dir = testsupport::makeTempDir();
        for (int count : {30, 50, 51, 1000}) {
            CreateDatabase(dir, "Chars" + std::to_string(count), Characters(count));
        }
        CreateDatabase(dir, "Chars30FiveWithoutUserId",
                       Characters(30) +
                           "update TBL_CHARACTER set FLD_USERID = NULL where "
                           "FLD_ID > 25;");
        CreateDatabase(dir, "Items", ItemScript(true));
        CreateDatabase(dir, "ItemsNoHero", ItemScript(false));
        CreateDatabase(dir, "ItemsNoAuction", ItemScript(true, false));
        CreateDatabase(dir, "ManyHolders", ManyHoldersScript(true));
        CreateDatabase(dir, "NoCharacters", ManyHoldersScript(false));
        CreateDatabase(dir, "Money", MoneyScript());
        CreateDatabase(dir, "Empty", kCharacterTable);
        CreateDatabase(dir, "NoTables", "create table OTHER (X int);");
        std::string badLevel = Characters(0);
        // 13 is the length of "FLD_LEVEL int". In BadLevel the level becomes text, and row 3's "x"
        // cannot be read as a number.
        badLevel.replace(badLevel.find("FLD_LEVEL int"), 13, "FLD_LEVEL varchar(9)");
        for (int id = 1; id <= 5; ++id) {
            badLevel += CharacterRow(id, "u" + std::to_string(id), id == 3 ? "'x'" : "'7'");
        }
        CreateDatabase(dir, "BadLevel", badLevel);
        // A level past 32 bits in the second row: read as a 32-bit integer it
        // would wrap round to 705032704.
        std::string bigLevel = Characters(0);
        bigLevel.replace(bigLevel.find("FLD_LEVEL int"), 13, "FLD_LEVEL bigint");
        for (int id = 1; id <= 3; ++id) {
            bigLevel += CharacterRow(id, "u" + std::to_string(id), id == 2 ? "5000000000" : "7");
        }
        CreateDatabase(dir, "BigLevel", bigLevel);
        s_dir = new std::string(dir);
        s_standin = new testsupport::Standin({dir});
    }
    static void TearDownTestSuite() {
        delete s_standin;
        delete s_dir;
    }

    // bFinish starts true, as when no worker runs. An iSum of -7 shows whether a worker wrote it.
    // Tests that loop call SetUp by hand so that each case starts from a fresh list and record.
    void SetUp() override {
        g_Info = std::make_unique<TInfo>();
        g_Info->bFinish = true;
        g_Info->iSum = -7;  // to see whether a worker writes it
        g_PlayList.set(std::make_shared<TPlayList>());
        g_bStop = false;
        s_standin->clearLog();
    }
    // Stops and joins any worker before the list and record it writes are dropped.
    void TearDown() override {
        g_bStop = true;
        JoinWorkers();
        g_PlayList.set(nullptr);
        g_Info.reset();
    }

    // Opens the shared connection to the given server and database as user sa.
    static bool Open(testsupport::Standin& standin, const std::string& database) {
        return OpenDB(standin.host(), standin.portText(), database, "sa", kPassword);
    }
    // Polls until the worker reports finished, then joins it, so no thread still runs while
    // results are checked.
    static void WaitFinished() {
        while (!g_Info->bFinish) std::this_thread::sleep_for(1ms);
        JoinWorkers();
    }
    // The statements sent, without the batches a connection sends by itself.
    static std::vector<std::string> Selects(const testsupport::Standin& standin) {
        std::vector<std::string> selects;
        for (const std::string& batch : standin.loggedBatches()) {
            if (batch.rfind("select", 0) == 0) selects.push_back(batch);
        }
        return selects;
    }
    // Waits with no timeout until the exact statement has been logged, which marks the point a
    // worker has reached.
    static void WaitLogged(const testsupport::Standin& standin, const std::string& statement) {
        for (;;) {
            const auto selects = Selects(standin);
            if (std::find(selects.begin(), selects.end(), statement) != selects.end()) return;
            std::this_thread::sleep_for(1ms);
        }
    }
    static std::vector<std::string> UserIds() {
        std::vector<std::string> ids;
        const auto list = g_PlayList.get();
        for (int i = 0; i < list->Count(); ++i) ids.push_back(list->At(i)->sUserID);
        return ids;
    }
    static std::vector<int> Ids() {
        std::vector<int> ids;
        const auto list = g_PlayList.get();
        for (int i = 0; i < list->Count(); ++i) ids.push_back(list->At(i)->iID);
        return ids;
    }
    // Ids 1..count as the list should hold them: arrival order, or stable
    // descending by one currency.
    static std::vector<int> Expected(int count, int moneyIndex) {
        std::vector<int> ids(count);
        for (int i = 0; i < count; ++i) ids[i] = i + 1;
        if (moneyIndex >= 0) {
            std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) {
                return MoneyOf(a)[moneyIndex] > MoneyOf(b)[moneyIndex];
            });
        }
        return ids;
    }

    static std::string* s_dir;
    static testsupport::Standin* s_standin;
    TdmDB m_module;
};

std::string* WorkerTest::s_dir = nullptr;
testsupport::Standin* WorkerTest::s_standin = nullptr;

// --- page loader ---

struct LoadCase {
    const char* name;
    const char* database;
    const char* condition;
    int index;
    int matching;  // rows the condition matches: ids 1..matching
    bool second;   // the second statement runs
    int sum;       // iSum afterwards (-7: not written)
    bool full;
};

class PageLoader : public WorkerTest, public testing::WithParamInterface<LoadCase> {};

// The count statement is always sent. After a short first page with no condition, the second
// statement is skipped and iSum stays -7. bFull and iCurIndex must match the case, and iCur must
// equal the matching rows.
TEST_P(PageLoader, LoadsTheFirstPageThenTheRest) {
    const LoadCase& c = GetParam();
    ASSERT_TRUE(Open(*s_standin, c.database));
    NewWorker<TthdLoadPlay>().LoadPlay(c.condition, c.index, *g_Info);
    WaitFinished();

    // A condition is added as "where <condition> " to both the first and the second statement.
    const std::string where = *c.condition ? "where " + std::string(c.condition) + " " : "";
    std::vector<std::string> expected{kFirst + where, kCount};
    if (c.second) expected.push_back(kSecond + where);
    EXPECT_EQ(Selects(*s_standin), expected);
    const auto list = g_PlayList.get();
    EXPECT_EQ(Ids(), Expected(c.matching, c.index));
    EXPECT_EQ(g_Info->iCur, c.matching);
    EXPECT_EQ(g_Info->iSum, c.sum);
    EXPECT_EQ(list->bFull, c.full);
    EXPECT_EQ(list->iCurIndex, c.index);
}

// The conditional cases run the second statement even though three rows already fit one page. They
// never mark the list full, since it holds only part of the table.
INSTANTIATE_TEST_SUITE_P(
    Tables, PageLoader,
    testing::Values(LoadCase{"Rows30", "Chars30", "", -2, 30, false, -7, true},
                    // A full first page may not be the whole table; only the
                    // second statement tells.
                    LoadCase{"Rows50", "Chars50", "", -2, 50, true, 50, true},
                    LoadCase{"Rows51", "Chars51", "", -2, 51, true, 51, true},
                    LoadCase{"Rows1000", "Chars1000", "", -2, 1000, true, 1000, true},
                    LoadCase{"Matching3", "Chars1000", "FLD_ID <= 3", -2, 3, true, 3, false},
                    LoadCase{"Matching70", "Chars1000", "FLD_ID <= 70", -2, 70, true, 70, false},
                    LoadCase{"RankedByCurrency4", "Chars1000", "", 4, 1000, true, 1000, true},
                    LoadCase{"Rows30RankedByCurrency9", "Chars30", "", 9, 30, false, -7, true},
                    // A short first page is the whole answer, whatever the
                    // count of user ids says.
                    LoadCase{"Rows30FiveWithoutAUserId", "Chars30FiveWithoutUserId", "", -2, 30,
                             false, -7, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The list is marked full first to see the failure clear it. Each failure must keep the rows
// already placed, mark the run short and name the failed statement. Every kept row must have level
// 7, so neither the unreadable row nor a wrapped 64-bit level gets through.
TEST_F(WorkerTest, PageLoaderFailuresKeepWhatWasPlacedAndAreNotComplete) {
    struct Case {
        const char* database;
        const char* condition;
        std::vector<int> ids;
        TLoadStatement failed;  // None: a row's value could not be read
    };
    for (const Case& c :
         {Case{"NoTables", "", {}, TLoadStatement::FirstPage},             // every statement fails
          Case{"Chars1000", "FLD_NOPE = 1", {}, TLoadStatement::AllRows},  // a bad condition
          Case{"BadLevel", "", {1, 2}, TLoadStatement::None},              // row 3 cannot be read
          Case{"BigLevel", "", {1}, TLoadStatement::None}}) {  // row 2's level needs 64 bits
        SCOPED_TRACE(c.database);
        // Each loop case starts with a fresh list and record. TearDown runs only once, at the end.
        SetUp();
        ASSERT_TRUE(Open(*s_standin, c.database));
        g_PlayList.get()->bFull = true;
        NewWorker<TthdLoadPlay>().LoadPlay(c.condition, -2, *g_Info);
        WaitFinished();
        EXPECT_EQ(Ids(), c.ids);
        EXPECT_FALSE(g_PlayList.get()->bFull);
        EXPECT_TRUE(g_Info->bShort);
        EXPECT_EQ(g_Info->loadStatement, c.failed);
        EXPECT_FALSE(g_Info->bNoConnection);  // the connection did open
        const auto list = g_PlayList.get();
        for (int i = 0; i < list->Count(); ++i) EXPECT_EQ(list->At(i)->iLevel, 7);
    }
}

// While the loader inserts ranked by currency 4, the grid draws page 1 over and over. Each
// snapshot must already be in descending order. Afterwards the first page holds 50 rows with the
// top-ranked id first.
TEST_F(WorkerTest, GridReadsPagesWhileTheLoaderInserts) {
    ASSERT_TRUE(Open(*s_standin, "Chars1000"));
    NewWorker<TthdLoadPlay>().LoadPlay("", 4, *g_Info);
    const std::vector<int> expected = Expected(1000, 4);
    while (!g_Info->bFinish) {
        // The shared pointer keeps this list alive for the read even if the global list is
        // replaced meanwhile.
        const auto list = g_PlayList.get();
        const std::vector<TPlay> rows = list->DrawPage(1);
        // A page is always a consistent, ranked snapshot.
        for (std::size_t i = 1; i < rows.size(); ++i) {
            ASSERT_GE(rows[i - 1].money[4], rows[i].money[4]);
        }
    }
    JoinWorkers();
    const std::vector<TPlay> first = g_PlayList.get()->DrawPage(1);
    ASSERT_EQ(first.size(), 50u);
    EXPECT_EQ(first[0].iID, expected[0]);
}

// --- stops and a lost server, on a slow stand-in ---

class SlowWorkerTest : public WorkerTest {
protected:
    // Each test gets its own server on the shared database directory with the sa login, so it can
    // be killed without touching the shared server.
    void SetUp() override {
        WorkerTest::SetUp();
        m_slow = std::make_unique<testsupport::Standin>(
            testsupport::StandinOptions{*s_dir, {{"sa", kPassword}}, 1000});
    }
    std::unique_ptr<testsupport::Standin> m_slow;
};

// The stop comes after the 50-row first page and one row of the second pass, leaving 51 entries.
// iSum already holds the count of 1000, and the list is not full.
TEST_F(SlowWorkerTest, PageLoaderStopsDuringTheSecondPass) {
    ASSERT_TRUE(Open(*m_slow, "Chars1000"));
    NewWorker<TthdLoadPlay>().LoadPlay("", -2, *g_Info);
    WaitLogged(*m_slow, kSecond);
    g_bStop = true;
    WaitFinished();
    EXPECT_EQ(Ids(), Expected(51, -2));
    EXPECT_EQ(g_Info->iCur, 51);
    EXPECT_EQ(g_Info->iSum, 1000);
    EXPECT_FALSE(g_PlayList.get()->bFull);
}

// Losing the server in the second pass keeps only the 50 rows of the first page.
TEST_F(SlowWorkerTest, PageLoaderLosesTheServerDuringTheSecondPass) {
    ASSERT_TRUE(Open(*m_slow, "Chars1000"));
    NewWorker<TthdLoadPlay>().LoadPlay("", -2, *g_Info);
    WaitLogged(*m_slow, kSecond);
    m_slow->kill();
    WaitFinished();
    EXPECT_EQ(Ids(), Expected(50, -2));
    EXPECT_FALSE(g_PlayList.get()->bFull);
}

// The stop comes during the bag pass. The body pass gave b0 to b4, one bag holder g0 follows, and
// the storage pass is never sent.
TEST_F(SlowWorkerTest, ItemRankerStopsDuringPassTwo) {
    ASSERT_TRUE(Open(*m_slow, "ManyHolders"));
    NewWorker<TthdLoadItemPlay>().LoadPlay("7", *g_Info);
    WaitLogged(*m_slow,
               "select FLD_USERID, sum(case when FLD_OVERLAP=0 then 1 else FLD_OVERLAP end) as "
               "iItemCount  from dbo.TBL_ITEM_BAG where FLD_INDEX=7 group by FLD_USERID ");
    g_bStop = true;
    WaitFinished();
    EXPECT_EQ(UserIds(), (std::vector<std::string>{"b0", "b1", "b2", "b3", "b4", "g0"}));
    EXPECT_EQ(g_Info->iCur, 6);
    for (const std::string& statement : Selects(*m_slow)) {
        EXPECT_EQ(statement.find("TBL_ITEM_STORAGE"), std::string::npos) << statement;
    }
}

// Losing the server in the bag pass leaves only the body holders.
TEST_F(SlowWorkerTest, ItemRankerLosesTheServerDuringPassTwo) {
    ASSERT_TRUE(Open(*m_slow, "ManyHolders"));
    NewWorker<TthdLoadItemPlay>().LoadPlay("7", *g_Info);
    WaitLogged(*m_slow,
               "select FLD_USERID, sum(case when FLD_OVERLAP=0 then 1 else FLD_OVERLAP end) as "
               "iItemCount  from dbo.TBL_ITEM_BAG where FLD_INDEX=7 group by FLD_USERID ");
    m_slow->kill();
    WaitFinished();
    EXPECT_EQ(UserIds(), (std::vector<std::string>{"b0", "b1", "b2", "b3", "b4"}));
}

// Totals read before the server died are not kept: the record stays all zero.
TEST_F(SlowWorkerTest, TotallerLosesTheServerMidResult) {
    ASSERT_TRUE(Open(*m_slow, "Chars1000"));
    TLargeMoneyRecord totals;
    NewWorker<TthdCalcServerMoney>().Calculate(&totals, *g_Info);
    WaitLogged(*m_slow, "select FLD_MONEY from TBL_CHARACTER ");
    m_slow->kill();
    WaitFinished();
    EXPECT_EQ(totals.Totals(), TLargeMoney{});
}

// --- a worker whose own connection cannot be opened ---

// The shared connection stays open on the server that served a load; the
// worker's own connect then meets a server that died or turns its login down.
enum class Unreached { Died, LoginRefused };
enum class Work { Load, ItemRanking, Total };

std::string CaseName(const std::tuple<Work, Unreached>& c) {
    const Work work = std::get<0>(c);
    return std::string(work == Work::Load    ? "Load"
                       : work == Work::Total ? "Total"
                                             : "ItemRanking") +
           (std::get<1>(c) == Unreached::Died ? "ServerDied" : "LoginRefused");
}

class WorkerWithoutConnection : public WorkerTest,
                                public testing::WithParamInterface<std::tuple<Work, Unreached>> {};

// The shared connection opens on a server of its own. Then that server is killed, or the stored
// target gets a wrong password, so the worker's own connect fails. No select may be sent, and the
// list stays empty. The next successful run must clear bNoConnection and sInfo.
TEST_P(WorkerWithoutConnection, EndsBeforeAnyStatementWithTheDriversReason) {
    const auto [work, unreached] = GetParam();
    testsupport::Standin server({*s_dir});
    ASSERT_TRUE(Open(server, "Chars30"));
    ASSERT_TRUE(g_conDB->connected());
    std::string reason;
    if (unreached == Unreached::Died) {
        server.kill();
    } else {
        // Only the stored target changes. The shared connection itself stays open.
        db::DbTarget target = g_conDB->target();
        target.password = "not the password";
        g_conDB->setTarget(target);
        reason = "Login failed for user 'sa'";
    }
    // Clearing the log leaves only what the worker sends.
    server.clearLog();
    TLargeMoneyRecord totals;
    switch (work) {
        case Work::Load:
            NewWorker<TthdLoadPlay>().LoadPlay("", -2, *g_Info);
            break;
        case Work::ItemRanking:
            NewWorker<TthdLoadItemPlay>().LoadPlay("7", *g_Info);
            break;
        case Work::Total:
            NewWorker<TthdCalcServerMoney>().Calculate(&totals, *g_Info);
            break;
    }
    WaitFinished();
    EXPECT_TRUE(g_Info->bNoConnection);
    EXPECT_TRUE(g_Info->bShort);
    EXPECT_FALSE(g_Info->sInfo.empty());
    EXPECT_NE(g_Info->sInfo.find(reason), std::string::npos) << g_Info->sInfo;
    EXPECT_EQ(Selects(server), std::vector<std::string>{});
    EXPECT_EQ(g_PlayList.get()->Count(), 0);

    // The next run that connects starts without the last one's failure.
    ASSERT_TRUE(Open(*s_standin, "Chars30"));
    NewWorker<TthdLoadPlay>().LoadPlay("", -2, *g_Info);
    WaitFinished();
    EXPECT_FALSE(g_Info->bNoConnection);
    EXPECT_EQ(g_Info->sInfo, "");
    EXPECT_EQ(g_PlayList.get()->Count(), 30);
}

INSTANTIATE_TEST_SUITE_P(
    EachWorker, WorkerWithoutConnection,
    testing::Combine(testing::Values(Work::Load, Work::ItemRanking, Work::Total),
                     testing::Values(Unreached::Died, Unreached::LoginRefused)),
    [](const auto& info) { return CaseName(info.param); });

// --- the count of a new run ---

struct FreshCountCase {
    const char* name;
    bool itemRanking;  // else a page load
    bool loginHangs;   // else the first statement is never answered
};

// Lets the test framework print a case by its name.
void PrintTo(const FreshCountCase& c, std::ostream* out) { *out << c.name; }

class FreshCount : public WorkerTest, public testing::WithParamInterface<FreshCountCase> {};

// The window shows the count of the list it is filling, not of the one the
// last load left, while the first rows have yet to come.
TEST_P(FreshCount, IsZeroWhileTheFirstRowsAreOnTheirWay) {
    const FreshCountCase& c = GetParam();
    // Accepts connections and counts them, but never answers a login.
    testsupport::SilentServer hungHost;
    testsupport::StandinOptions options{*s_dir};
    // Names kFirst in the server options so that this statement is never answered.
    options.faults = {"silent:0:" + kFirst};
    testsupport::Standin silentFirstPage(options);
    if (c.loginHangs)
        g_conDB->setTarget({"127.0.0.1", hungHost.portText(), "Chars1000", "sa", kPassword});
    else
        ASSERT_TRUE(Open(silentFirstPage, "Chars1000"));
    g_Info->iCur = 20000;  // the last load's count

    if (c.itemRanking)
        NewWorker<TthdLoadItemPlay>().LoadPlay("7", *g_Info);
    else
        NewWorker<TthdLoadPlay>().LoadPlay("", -2, *g_Info);
    if (c.loginHangs) {
        while (hungHost.acceptedCount() == 0) std::this_thread::sleep_for(1ms);
    } else {
        WaitLogged(silentFirstPage, kFirst);
    }
    EXPECT_EQ(g_Info->iCur, 0);
    EXPECT_FALSE(g_Info->bFinish);
    StopWorkerAndWait(*g_Info);
    // A stop that ends the open is no failed connect to tell.
    EXPECT_FALSE(g_Info->bNoConnection);
}

INSTANTIATE_TEST_SUITE_P(NewRuns, FreshCount,
                         testing::Values(FreshCountCase{"PageLoadFirstStatementUnanswered", false,
                                                        false},
                                         FreshCountCase{"PageLoadLoginHangs", false, true},
                                         FreshCountCase{"ItemRankingLoginHangs", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- re-sorter ---

class SorterTest : public WorkerTest {
protected:
    // A complete list of ids 1..count in arrival order.
    static void FillList(int count, bool full) {
        // Appends ids 1 to count with index -2, in arrival order, and marks the list full or not.
        const auto list = g_PlayList.get();
        for (int id = 1; id <= count; ++id) {
            TPlay play;
            play.iID = id;
            play.sUserID = "u" + std::to_string(id);
            play.money = MoneyOf(id);
            list->AddUser(std::move(play), -2);
        }
        list->bFull = full;
    }
};

// For currency 9 and for index -2, which keeps the order, the sorter must build a new list and put
// it in place of the old one. The old list ends empty, bFull and the index carry over, iCur and
// iSum both give 120, and the flag asks for a redraw.
TEST_F(SorterTest, RanksACompleteListStably) {
    for (int index : {9, -2}) {
        for (bool full : {true, false}) {
            SCOPED_TRACE(testing::Message() << "index " << index << " full " << full);
            SetUp();
            FillList(120, full);
            // Holding the old list keeps it alive after the swap, so the test can see it emptied.
            const auto old = g_PlayList.get();
            NewWorker<TthdSortPlay>().SortPlay(index, *g_Info);
            WaitFinished();
            const auto list = g_PlayList.get();
            EXPECT_NE(list, old);
            EXPECT_EQ(old->Count(), 0);
            EXPECT_EQ(Ids(), Expected(120, index));
            EXPECT_EQ(list->bFull, full);
            EXPECT_EQ(list->iCurIndex, index);
            EXPECT_EQ(g_Info->iCur, 120);
            EXPECT_EQ(g_Info->iSum, 120);
            EXPECT_TRUE(list->bChanged);
        }
    }
}

// 200,000 entries make it likely the stop arrives mid-run. The new list must hold exactly the
// moved prefix, ranked by currency 4 with ties in arrival order. It must not be full, and iCur
// must equal its count.
TEST_F(SorterTest, AStopKeepsTheEntriesMovedSoFarRanked) {
    constexpr int kCount = 200'000;
    FillList(kCount, true);
    const auto old = g_PlayList.get();
    NewWorker<TthdSortPlay>().SortPlay(4, *g_Info);
    while (g_Info->iCur < 10) std::this_thread::yield();
    g_bStop = true;
    WaitFinished();
    const auto list = g_PlayList.get();
    const int moved = list->Count();
    EXPECT_GE(moved, 10);
    ASSERT_LT(moved, kCount);
    EXPECT_EQ(g_Info->iCur, moved);
    EXPECT_EQ(old->Count(), 0);  // the records not moved are freed
    EXPECT_FALSE(list->bFull);
    std::vector<int> expected(moved);
    for (int i = 0; i < moved; ++i) expected[i] = i + 1;
    std::stable_sort(expected.begin(), expected.end(),
                     [](int a, int b) { return MoneyOf(a)[4] > MoneyOf(b)[4]; });
    EXPECT_EQ(Ids(), expected);
}

// While in scope no thread can be created: the stack every new thread asks
// for is larger than the address space.
class NoNewThreads {
public:
    // Saves the process default thread attributes, then sets a default stack of 2^62 bytes, so a
    // new thread cannot get its stack. These are glibc-specific calls.
    NoNewThreads() {
        pthread_getattr_default_np(&m_saved);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::size_t{1} << 62);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    // Restores the saved defaults and frees the saved copy.
    ~NoNewThreads() {
        pthread_setattr_default_np(&m_saved);
        pthread_attr_destroy(&m_saved);
    }
    NoNewThreads(const NoNewThreads&) = delete;
    NoNewThreads& operator=(const NoNewThreads&) = delete;

private:
    pthread_attr_t m_saved;
};

// The sort worker is started while no thread can start. Its run must still end: finished and
// marked short.
TEST_F(SorterTest, AWorkerWhoseThreadCannotStartStillEndsItsRun) {
    FillList(10, true);
    {
        const NoNewThreads noThreads;
        NewWorker<TthdSortPlay>().SortPlay(4, *g_Info);
    }
    // Else the next stop would wait for a finish that never comes.
    EXPECT_TRUE(g_Info->bFinish);
    EXPECT_TRUE(g_Info->bShort);
}

// --- item ranker ---

TEST_F(WorkerTest, ItemRankerSumsTheItemTables) {
    // In Items, hero1 has 7, then auc and ghost 3 each, then o'q 2. Since ties go behind, auc
    // holds its 3 before ghost reaches 3. Each run makes one character lookup per user id, with
    // o'q quoted as 'o''q'. iSum stays untouched, and iCurIndex -1 marks an item ranking.
    struct Case {
        const char* database;
        std::vector<std::string> ids;
        std::vector<int> counts;
        int passes;
    };
    for (const Case& c : {Case{"Items", {"hero1", "auc", "ghost", "o'q"}, {7, 3, 3, 2}, 6},
                          Case{"ItemsNoHero", {"hero1", "auc", "o'q"}, {7, 3, 2}, 4},
                          // The auction pass names a table the database does
                          // not hold: it counts nothing and cuts nothing short.
                          Case{"ItemsNoAuction", {"hero1", "ghost", "o'q"}, {7, 3, 2}, 6}}) {
        SCOPED_TRACE(c.database);
        SetUp();
        ASSERT_TRUE(Open(*s_standin, c.database));
        NewWorker<TthdLoadItemPlay>().LoadPlay("1001", *g_Info);
        WaitFinished();
        const auto list = g_PlayList.get();
        EXPECT_EQ(UserIds(), c.ids);
        std::vector<int> counts;
        for (int i = 0; i < list->Count(); ++i) counts.push_back(list->At(i)->iItem);
        EXPECT_EQ(counts, c.counts);
        EXPECT_EQ(g_Info->iCur, static_cast<int>(c.ids.size()));
        EXPECT_EQ(g_Info->iSum, -7);
        EXPECT_EQ(list->iCurIndex, -1);
        EXPECT_FALSE(list->bFull);
        EXPECT_FALSE(g_Info->bShort);

        int passes = 0, lookups = 0;
        for (const std::string& s : Selects(*s_standin)) {
            if (s.rfind("select FLD_USERID, sum(", 0) == 0) {
                ++passes;
                EXPECT_NE(s.find(" where FLD_INDEX=1001 group by FLD_USERID "), std::string::npos);
            }
            if (s.rfind("select FLD_ID,", 0) == 0) ++lookups;
        }
        EXPECT_EQ(passes, c.passes);
        EXPECT_EQ(lookups, static_cast<int>(c.ids.size()));  // one per user id
        const auto selects = Selects(*s_standin);
        EXPECT_NE(std::find(selects.begin(), selects.end(),
                            "select FLD_USERID, sum(case when FLD_OVERLAP=0 then 1 else "
                            "FLD_OVERLAP end) as iItemCount  from dbo.TBL_ITEM_BODY where "
                            "FLD_INDEX=1001 group by FLD_USERID "),
                  selects.end());
        EXPECT_NE(std::find(selects.begin(), selects.end(),
                            "select FLD_ID, FLD_CHARACTER, FLD_ACCOUNT, FLD_USERID, FLD_SEX, "
                            "FLD_JOB, FLD_LEVEL, FLD_MONEY from dbo.TBL_CHARACTER where "
                            "FLD_USERID='o''q' "),
                  selects.end());
    }
}

// An item index that is not a whole number sends no pass at all. With no tables, four passes are
// sent and all fail. A failed character lookup ends the run after the first pass.
TEST_F(WorkerTest, ItemRankerEdgeCases) {
    struct Case {
        const char* database;
        const char* itemIndex;
        std::vector<std::string> ids;
        int passes;
    };
    for (const Case& c : {Case{"Items", "4242", {}, 6},         // nobody holds it
                          Case{"Items", "1 or 1=1", {}, 0},     // not a whole number
                          Case{"NoTables", "1001", {}, 4},      // every pass fails
                          Case{"NoCharacters", "7", {}, 1}}) {  // the lookup fails
        SCOPED_TRACE(c.itemIndex);
        SetUp();
        ASSERT_TRUE(Open(*s_standin, c.database));
        NewWorker<TthdLoadItemPlay>().LoadPlay(c.itemIndex, *g_Info);
        WaitFinished();
        EXPECT_EQ(UserIds(), c.ids);
        EXPECT_EQ(g_Info->iCur, 0);
        int passes = 0;
        for (const std::string& s : Selects(*s_standin))
            passes += s.rfind("select FLD_USERID, sum(", 0) == 0;
        EXPECT_EQ(passes, c.passes);
    }
}

// --- one character by user id ---

TEST_F(WorkerTest, LoadByUserIdReadsTheRowOrKeepsTheIdWithoutOne) {
    struct Case {
        const char* userId;
        std::string statementId;
        int id;
        const char* name;
        TMoney money;
    };
    ASSERT_TRUE(Open(*s_standin, "Items"));
    for (const Case& c :
         {Case{"o'q", "'o''q'", 2, "c2", MoneyOf(2)}, Case{"ghost", "'ghost'", 0, "", TMoney{}}}) {
        SCOPED_TRACE(c.userId);
        s_standin->clearLog();
        TPlay play;
        play.LoadByUserID(c.userId, 4);
        EXPECT_EQ(Selects(*s_standin),
                  std::vector<std::string>{"select FLD_ID, FLD_CHARACTER, FLD_ACCOUNT, FLD_USERID, "
                                           "FLD_SEX, FLD_JOB, FLD_LEVEL, FLD_MONEY from "
                                           "dbo.TBL_CHARACTER where FLD_USERID=" +
                                           c.statementId + " "});
        EXPECT_EQ(play.iID, c.id);
        EXPECT_EQ(play.sCharacter, c.name);
        EXPECT_EQ(play.sUserID, c.userId);
        EXPECT_EQ(play.money, c.money);
        EXPECT_EQ(play.iItem, 4);
    }
}

// --- currency totaller ---

TEST(LargeMoney, SplitsExactTotalsOfEitherSign) {
    // A total splits into its remainder modulo 100,000,000 and its quotient, both carrying the
    // total's sign. 3 * 2147483647 = 6442450941 gives {42450941, 64}, and -100000005 gives {-5,
    // -1}.
    struct Case {
        std::int64_t total;
        TLargeMoneyEntry entry;
    };
    for (const Case& c :
         {Case{0, {0, 0}}, Case{100000000, {0, 1}}, Case{2147483647, {47483647, 21}},
          Case{3LL * 2147483647, {42450941, 64}}, Case{-5, {-5, 0}}, Case{-100000005, {-5, -1}},
          Case{-100000000, {0, -1}}}) {
        EXPECT_EQ(ToLargeMoney(c.total), c.entry) << c.total;
    }
}

// The stale fives must be gone, since a new run starts from zero. A set stop flag neither ends the
// run early nor gets reset. The totaller sends one statement and leaves iCur and iSum as they
// were.
TEST_F(WorkerTest, TotallerAddsEveryCurrencyWithItsCarries) {
    ASSERT_TRUE(Open(*s_standin, "Money"));
    TLargeMoneyRecord totals;
    TMoney stale{};
    stale.fill(5);
    totals.Add(stale);  // a new run starts from zero
    g_bStop = true;     // the totaller does not stop early
    NewWorker<TthdCalcServerMoney>().Calculate(&totals, *g_Info);
    WaitFinished();
    EXPECT_TRUE(g_bStop);
    EXPECT_EQ(Selects(*s_standin),
              std::vector<std::string>{"select FLD_MONEY from TBL_CHARACTER "});
    const TLargeMoney t = totals.Totals();
    EXPECT_EQ(t[0], (TLargeMoneyEntry{0, 1}));          // 99999999 + 1
    EXPECT_EQ(t[1], (TLargeMoneyEntry{47483647, 21}));  // 2147483647 once
    EXPECT_EQ(t[2], (TLargeMoneyEntry{42450941, 64}));  // three times
    EXPECT_EQ(t[3], (TLargeMoneyEntry{-5, -1}));        // -5 - 100000000
    EXPECT_EQ(t[4], (TLargeMoneyEntry{49999999, 1}));   // 150000000 - 1
    EXPECT_EQ(t[5], (TLargeMoneyEntry{-2, 0}));         // -3 + 1
    EXPECT_EQ(t[6], (TLargeMoneyEntry{0, 0}));          // the NULL and 396-byte rows add nothing
    EXPECT_EQ(g_Info->iCur, 0);
    EXPECT_EQ(g_Info->iSum, -7);
}

// An empty table and a missing table both leave every total at zero.
TEST_F(WorkerTest, TotallerOnAnEmptyOrMissingTableGivesZeros) {
    for (const char* database : {"Empty", "NoTables"}) {
        SCOPED_TRACE(database);
        SetUp();
        ASSERT_TRUE(Open(*s_standin, database));
        TLargeMoneyRecord totals;
        NewWorker<TthdCalcServerMoney>().Calculate(&totals, *g_Info);
        WaitFinished();
        EXPECT_EQ(totals.Totals(), TLargeMoney{});
    }
}

}  // namespace
