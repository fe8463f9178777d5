// The page loader while characters are created, deleted and changed between
// its two statements, and when one of its statements fails: the list must
// then hold exactly the whole result of one statement, every value
// included, and say so only when it does.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/DBdm.h"
#include "data/uDB.h"
#include "data/uGlobal.h"
#include "data/uPlay.h"
#include "support/Standin.h"
#include "workers/thdLoadPlay.h"

// Compact, for the records that differ: the columns and the currencies that
// are not 0.
void PrintTo(const TPlay& play, std::ostream* out) {
    *out << "#" << play.iID << " " << play.sCharacter << "/" << play.sAccount << "/" << play.sUserID
         << " sex " << play.iSex << " job " << play.iJob << " level " << play.iLevel << " money";
    for (std::size_t i = 0; i < play.money.size(); ++i)
        if (play.money[i] != 0) *out << " [" << i << "]=" << play.money[i];
}

namespace {

using namespace std::chrono_literals;
const std::string kPassword = "Korvane#1";
// The loader's first statement; the change runs right after it.
const std::string kFirstStatement = "select top 50 ";

constexpr int kCurrency1 = 1000;  // every character's, at first

TMoney MoneyOf(int id, int currency1 = kCurrency1) {
    TMoney money{};
    money[1] = currency1;
    money[4] = (id * 37) % 101;  // many equal values
    return money;
}

std::string MoneyLiteral(int id, int currency1 = kCurrency1) {
    return testsupport::blobLiteral(testsupport::moneyBlob(MoneyOf(id, currency1)));
}

std::string Character(int id, int level) {
    const std::string n = std::to_string(id);
    return "insert into TBL_CHARACTER values (" + n + ", 'c" + n + "', 'a" + n + "', 'u" + n +
           "', 0, 0, " + std::to_string(level) + ", " + MoneyLiteral(id) + ");";
}

// 1000 of currency 1 handed from one character to another.
std::string CurrencyMoved(int from, int to) {
    auto set = [](int id, int currency1) {
        return "update TBL_CHARACTER set FLD_MONEY = " + MoneyLiteral(id, currency1) +
               " where FLD_ID = " + std::to_string(id) + ";";
    };
    return set(from, kCurrency1 - 1000) + set(to, kCurrency1 + 1000);
}

// Characters 1..count in this row order; the first `levelSeven` are at level 7,
// the others at 8.
std::string Characters(int count, int levelSeven) {
    std::string script =
        "begin; create table TBL_CHARACTER (FLD_ID int, FLD_CHARACTER nvarchar(30), FLD_ACCOUNT "
        "nvarchar(30), FLD_USERID varchar(20), FLD_SEX int, FLD_JOB int, FLD_LEVEL int, "
        "FLD_MONEY varbinary(400));";
    for (int id = 1; id <= count; ++id) script += Character(id, id <= levelSeven ? 7 : 8);
    return script + "commit;";
}

// The rows of the table now, in the order the stand-in returns them, as the
// loader should make them into records.
std::vector<TPlay> TableRecords(const std::string& file, const std::string& condition) {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    std::vector<TPlay> rows;
    const std::string where = condition.empty() ? "" : " where " + condition;
    const std::string sql =
        "select FLD_ID, FLD_CHARACTER, FLD_ACCOUNT, FLD_USERID, FLD_SEX, FLD_JOB, FLD_LEVEL, "
        "FLD_MONEY from TBL_CHARACTER" +
        where + " order by rowid";
    auto text = [&](int column) {
        const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        return std::string(value ? value : "");  // NULL reads as ""
    };
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            TPlay play;
            play.iID = sqlite3_column_int(stmt, 0);
            play.sCharacter = text(1);
            play.sAccount = text(2);
            play.sUserID = text(3);
            play.iSex = sqlite3_column_int(stmt, 4);
            play.iJob = sqlite3_column_int(stmt, 5);
            play.iLevel = sqlite3_column_int(stmt, 6);
            ApplyBlob(play.money, static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 7)),
                      static_cast<std::size_t>(sqlite3_column_bytes(stmt, 7)));
            rows.push_back(std::move(play));
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// The list's order: arrival, or stable descending by one currency.
std::vector<TPlay> InListOrder(std::vector<TPlay> rows, int index) {
    if (index >= 0) {
        std::stable_sort(rows.begin(), rows.end(), [&](const TPlay& a, const TPlay& b) {
            return a.money[index] > b.money[index];
        });
    }
    return rows;
}

std::vector<TPlay> Records(const TPlayList& list) {
    std::vector<TPlay> records;
    for (int page = 1; page <= (list.Count() + PAGE_SIZE - 1) / PAGE_SIZE; ++page) {
        const std::vector<TPlay> rows = list.Page(page);
        records.insert(records.end(), rows.begin(), rows.end());
    }
    return records;
}

struct ChangeCase {
    const char* name;
    int characters;
    int levelSeven;
    const char* change;  // SQLite, run once right after the first statement; "" for none
    const char* condition;
    int index;
    const char* setup = "";  // SQLite, run on the new table
    // Whose whole result the list holds: the second statement's, or the
    // first's, as the table stood before the change.
    bool bSecondRuns = true;
};

// Character 10 deleted, and a new one placed at the head of the table.
const std::string kDeleteAndCreate = "delete from TBL_CHARACTER where FLD_ID = 10;" +
                                     Character(121, 7) +
                                     "update TBL_CHARACTER set rowid = 0 where FLD_ID = 121;";
const std::string kTwoCreated = Character(31, 7) + Character(32, 7);
const std::string kCurrencyMoved = CurrencyMoved(10, 60);
// Every character of the first page stays in its place, one with a new value.
const char* const kFirstPageKeepsItsCharacters =
    "update TBL_CHARACTER set FLD_LEVEL = 99 where FLD_ID = 5;"
    "delete from TBL_CHARACTER where FLD_ID = 100;";

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class ChangingTable : public testing::Test {
protected:
    void SetUp() override {
        g_Info = std::make_unique<TInfo>();
        g_Info->bFinish = true;
        g_PlayList.set(std::make_shared<TPlayList>());
        g_bStop = false;
    }
    void TearDown() override {
        g_bStop = true;
        JoinWorkers();
        g_PlayList.set(nullptr);
        g_Info.reset();
    }

    // A fresh database and a stand-in that changes it once, right after the
    // first statement; returns the database's file.
    std::string Serve(const ChangeCase& c, const std::string& fault = {}) {
        const std::string dir = testsupport::makeTempDir();
        testsupport::createDatabase(dir, "Live", Characters(c.characters, c.levelSeven) + c.setup);
        m_standin = std::make_unique<testsupport::Standin>(testsupport::StandinOptions{
            dir,
            {{"sa", kPassword}},
            0,
            fault.empty() ? std::vector<std::string>{} : std::vector{fault},
            *c.change ? kFirstStatement + ":" + c.change : ""});
        EXPECT_TRUE(OpenDB(m_standin->host(), m_standin->portText(), "Live", "sa", kPassword));
        return dir + "/Live.db";
    }

    // Draws page 1 as the main window's progress tick does, until the load
    // has finished and once more after; returns what was drawn last.
    static std::vector<TPlay> DrawLikeTheWindow(TPlayList& list) {
        std::vector<TPlay> drawn;
        for (bool finished = false; !finished;) {
            finished = g_Info->bFinish;
            if (list.bChanged || list.iCurPage != 1) drawn = list.DrawPage(1);
            std::this_thread::sleep_for(1ms);
        }
        JoinWorkers();
        return drawn;
    }

    TdmDB m_module;
    std::unique_ptr<testsupport::Standin> m_standin;
};

class LoadWhileTheTableChanges : public ChangingTable,
                                 public testing::WithParamInterface<ChangeCase> {};

TEST_P(LoadWhileTheTableChanges, TheListIsOneStatementsWholeResult) {
    const ChangeCase& c = GetParam();
    const std::string file = Serve(c);
    const std::vector<TPlay> before = TableRecords(file, c.condition);
    const auto list = g_PlayList.get();
    NewWorker<TthdLoadPlay>().LoadPlay(c.condition, c.index, *g_Info);
    const std::vector<TPlay> drawn = DrawLikeTheWindow(*list);

    const std::vector<TPlay> whole = c.bSecondRuns ? TableRecords(file, c.condition) : before;
    EXPECT_EQ(Records(*list), InListOrder(whole, c.index));
    EXPECT_EQ(list->bFull, std::string(c.condition).empty());
    EXPECT_FALSE(g_Info->bShort);
    EXPECT_EQ(g_Info->iCur, static_cast<int>(whole.size()));
    EXPECT_EQ(g_Info->iSum, c.bSecondRuns ? static_cast<int>(whole.size()) : 0);
    EXPECT_EQ(list->iCurIndex, c.index);
    // The window's page is the list's, values too, not the page first drawn.
    EXPECT_EQ(drawn, list->Page(1));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, LoadWhileTheTableChanges,
    testing::Values(
        ChangeCase{"DeletedAndCreatedInTheFirstPage", 120, 120, kDeleteAndCreate.c_str(), "", -2},
        ChangeCase{"RankedByCurrency4", 120, 120, kDeleteAndCreate.c_str(), "", 4},
        ChangeCase{"UnderAConditionTheSecondHoldsMore", 120, 45,
                   "update TBL_CHARACTER set FLD_LEVEL = 7 where FLD_ID between 60 and 69;",
                   "FLD_LEVEL = 7", -2},
        ChangeCase{"UnderAConditionTheSecondHoldsLessThanAPage", 120, 55,
                   "delete from TBL_CHARACTER where FLD_ID <= 10;", "FLD_LEVEL = 7", -2},
        // A short first page is the whole result of its statement, whatever
        // the count taken after it says.
        ChangeCase{"ShortFirstPageThenTwoCreated", 30, 30, kTwoCreated.c_str(), "", -2, "", false},
        ChangeCase{"TenOfTheFirstPageDeletedLeavingAPage", 60, 60,
                   "delete from TBL_CHARACTER where FLD_ID <= 10;", "", -2},
        ChangeCase{"AllButFortyDeleted", 120, 120, "delete from TBL_CHARACTER where FLD_ID > 40;",
                   "", -2},
        ChangeCase{"TenWithoutAUserIdUnchanged", 60, 60, "", "", -2,
                   "update TBL_CHARACTER set FLD_USERID = NULL where FLD_ID > 50;"},
        // The second statement's values replace the first page's, also where
        // every character of that page stays in its place.
        ChangeCase{"AFirstPageThatAgreesTakesTheSecondValues", 120, 120,
                   kFirstPageKeepsItsCharacters, "", -2},
        ChangeCase{"CurrencyMovedOutOfTheFirstPage", 120, 120, kCurrencyMoved.c_str(), "", -2},
        ChangeCase{"CurrencyMovedOutOfTheFirstPageRankedByIt", 120, 120, kCurrencyMoved.c_str(), "",
                   1}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure while the second statement's first page is read proves
// nothing: the list keeps the first page, whole, and is not complete.
TEST_F(ChangingTable, AFailureBeforeTheFirstPageIsReadKeepsIt) {
    const ChangeCase c{"", 120, 120, kCurrencyMoved.c_str(), "", -2};
    const std::string file = Serve(c, "error:20:select FLD_ID");
    const std::vector<TPlay> before = TableRecords(file, "");
    const auto list = g_PlayList.get();
    NewWorker<TthdLoadPlay>().LoadPlay("", -2, *g_Info);
    DrawLikeTheWindow(*list);

    EXPECT_EQ(Records(*list), std::vector(before.begin(), before.begin() + PAGE_SIZE));
    EXPECT_FALSE(list->bFull);
    EXPECT_TRUE(g_Info->bShort);
    EXPECT_EQ(g_Info->iCur, PAGE_SIZE);
}

// A statement that fails: the list is complete when another statement read
// the whole result after all, and otherwise tells which one failed.
struct FailureCase {
    const char* name;
    int characters;
    const char* fault;  // the stand-in's, KIND:ROWS:TEXT
    int listed;         // the table's first rows that the list holds
    bool bComplete;
    TLoadStatement failed;  // when the load ended short
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class AStatementFails : public ChangingTable, public testing::WithParamInterface<FailureCase> {};

TEST_P(AStatementFails, TheOutcomeSaysWhatTheListHolds) {
    const FailureCase& c = GetParam();
    const std::string file = Serve({"", c.characters, c.characters, "", "", -2}, c.fault);
    const std::vector<TPlay> table = TableRecords(file, "");
    const auto list = g_PlayList.get();
    NewWorker<TthdLoadPlay>().LoadPlay("", -2, *g_Info);
    DrawLikeTheWindow(*list);

    EXPECT_EQ(Records(*list), std::vector(table.begin(), table.begin() + c.listed));
    EXPECT_EQ(list->bFull, c.bComplete);
    EXPECT_EQ(g_Info->bShort, !c.bComplete);
    if (!c.bComplete) {
        EXPECT_EQ(g_Info->loadStatement, c.failed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, AStatementFails,
    testing::Values(
        FailureCase{"TheCount", 120, "error:0:Count(FLD_USERID)", 120, true, TLoadStatement::None},
        FailureCase{"TheFirstPage", 120, "error:0:select top", 120, true, TLoadStatement::None},
        FailureCase{"TheFirstPageOfASmallTable", 30, "error:0:select top", 0, false,
                    TLoadStatement::FirstPage},
        FailureCase{"TheSecondStatement", 120, "error:0:select FLD_ID", PAGE_SIZE, false,
                    TLoadStatement::AllRows},
        FailureCase{"TheSecondStatementWhileItsFirstPageIsRead", 120, "error:20:select FLD_ID",
                    PAGE_SIZE, false, TLoadStatement::AllRows}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
