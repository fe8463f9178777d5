// The page loader while characters are created and deleted between its two
// statements: the list must then hold exactly what the second statement
// returned, and a list marked complete must equal the table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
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

namespace {

using namespace std::chrono_literals;
using Key = std::pair<int, std::string>;  // FLD_ID, FLD_USERID

const std::string kPassword = "Korvane#1";
// The loader's first statement; the change runs right after it.
const std::string kFirstStatement = "select top 50 ";

TMoney MoneyOf(int id) {
    TMoney money{};
    money[4] = (id * 37) % 101;  // many equal values
    return money;
}

std::string Character(int id, int level) {
    const std::string n = std::to_string(id);
    return "insert into TBL_CHARACTER values (" + n + ", 'c" + n + "', 'a" + n + "', 'u" + n +
           "', 0, 0, " + std::to_string(level) + ", " +
           testsupport::blobLiteral(testsupport::moneyBlob(MoneyOf(id))) + ");";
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

// The rows of the table now, in the order the stand-in returns them.
std::vector<Key> TableRows(const std::string& file, const std::string& condition) {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    std::vector<Key> rows;
    const std::string where = condition.empty() ? "" : " where " + condition;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(
            db,
            ("select FLD_ID, FLD_USERID from TBL_CHARACTER" + where + " order by rowid").c_str(),
            -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* userId = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
            rows.emplace_back(sqlite3_column_int(stmt, 0),
                              userId ? userId : "");  // NULL reads as ""
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// The list's order: arrival, or stable descending by one currency.
std::vector<Key> InListOrder(std::vector<Key> rows, int index) {
    if (index >= 0) {
        std::stable_sort(rows.begin(), rows.end(), [&](const Key& a, const Key& b) {
            return MoneyOf(a.first)[index] > MoneyOf(b.first)[index];
        });
    }
    return rows;
}

std::vector<Key> Keys(const std::vector<TPlay>& plays) {
    std::vector<Key> keys;
    for (const TPlay& play : plays) keys.emplace_back(play.iID, play.sUserID);
    return keys;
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
};

// Character 10 deleted, and a new one placed at the head of the table.
const std::string kDeleteAndCreate = "delete from TBL_CHARACTER where FLD_ID = 10;" +
                                     Character(121, 7) +
                                     "update TBL_CHARACTER set rowid = 0 where FLD_ID = 121;";
const std::string kTwoCreated = Character(31, 7) + Character(32, 7);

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

TEST_P(LoadWhileTheTableChanges, TheListEqualsTheSecondResult) {
    const ChangeCase& c = GetParam();
    const std::string file = Serve(c);
    const auto list = g_PlayList.get();
    NewWorker<TthdLoadPlay>().LoadPlay(c.condition, c.index, *g_Info);
    const std::vector<TPlay> drawn = DrawLikeTheWindow(*list);

    const std::vector<Key> second = TableRows(file, c.condition);
    const std::vector<TPlay> records = Records(*list);
    EXPECT_EQ(Keys(records), InListOrder(second, c.index));
    EXPECT_EQ(list->bFull, std::string(c.condition).empty());
    EXPECT_FALSE(g_Info->bShort);
    EXPECT_EQ(g_Info->iCur, static_cast<int>(second.size()));
    EXPECT_EQ(g_Info->iSum, static_cast<int>(second.size()));
    EXPECT_EQ(list->iCurIndex, c.index);
    // The window's page is the list's, not the page first drawn.
    EXPECT_EQ(Keys(drawn), Keys(list->Page(1)));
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
        // A count that agrees with a whole first page, or with a short one,
        // proves nothing: the table may have changed since, and the count
        // leaves out characters without a user id.
        ChangeCase{"ShortFirstPageThenTwoCreated", 30, 30, kTwoCreated.c_str(), "", -2},
        ChangeCase{"TenOfTheFirstPageDeletedLeavingAPage", 60, 60,
                   "delete from TBL_CHARACTER where FLD_ID <= 10;", "", -2},
        ChangeCase{"AllButFortyDeleted", 120, 120, "delete from TBL_CHARACTER where FLD_ID > 40;",
                   "", -2},
        ChangeCase{"TenWithoutAUserIdUnchanged", 60, 60, "", "", -2,
                   "update TBL_CHARACTER set FLD_USERID = NULL where FLD_ID > 50;"}),
    [](const auto& info) { return std::string(info.param.name); });

// When the rows skipped are the rows placed, the first page's records stay
// as they were read: a change that keeps every character of the first page
// in place replaces nothing.
TEST_F(ChangingTable, AFirstPageThatAgreesIsKept) {
    const ChangeCase c{"",
                       120,
                       120,
                       "update TBL_CHARACTER set FLD_LEVEL = 99 where FLD_ID = 5;"
                       "delete from TBL_CHARACTER where FLD_ID = 100;",
                       "",
                       -2};
    const std::string file = Serve(c);
    const auto list = g_PlayList.get();
    NewWorker<TthdLoadPlay>().LoadPlay("", -2, *g_Info);
    DrawLikeTheWindow(*list);

    EXPECT_EQ(Keys(Records(*list)), TableRows(file, ""));
    EXPECT_EQ(list->At(4)->iLevel, 7);  // as the first statement read it
    EXPECT_TRUE(list->bFull);
    EXPECT_EQ(g_Info->iCur, 119);
}

// A failure while the second statement's first page is read proves
// nothing: the list keeps the first page, whole, and is not complete.
TEST_F(ChangingTable, AFailureBeforeTheFirstPageIsComparedKeepsIt) {
    const ChangeCase c{"", 120, 120, kDeleteAndCreate.c_str(), "", -2};
    Serve(c, "error:20:select FLD_ID");
    std::vector<Key> firstPage;
    for (int id = 1; id <= PAGE_SIZE; ++id) firstPage.emplace_back(id, "u" + std::to_string(id));
    const auto list = g_PlayList.get();
    NewWorker<TthdLoadPlay>().LoadPlay("", -2, *g_Info);
    DrawLikeTheWindow(*list);

    EXPECT_EQ(Keys(Records(*list)), firstPage);
    EXPECT_FALSE(list->bFull);
    EXPECT_TRUE(g_Info->bShort);
    EXPECT_EQ(g_Info->iCur, PAGE_SIZE);
}

}  // namespace
