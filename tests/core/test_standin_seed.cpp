// The generated game databases: the tables and columns the program reads, the
// odd values it must survive, and the same bytes for the same seed.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/Standin.h"

namespace {

// Runs one query on a generated file and returns the first column of the first row.
std::string scalar(const std::string& file, const std::string& sql) {
    // The database is opened read-only, so no query can change the shared generated files. A
    // failed open is recorded as a test failure, but the function carries on, and the prepare
    // below then reports the error text.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // The generator indexes in the stand-in's case-insensitive collation; these
    // queries only need it to exist.
    sqlite3_create_collation(
        db, "kv_ci", SQLITE_UTF8, nullptr, [](void*, int la, const void* a, int lb, const void* b) {
            // Compares the bytes over the shorter length, then the lengths. For example, "ab"
            // against "abc" gives memcmp 0 over 2 bytes, then 2 - 3 = -1, so the shorter string
            // sorts first.
            const int c = std::memcmp(a, b, static_cast<std::size_t>(std::min(la, lb)));
            return c != 0 ? c : la - lb;
        });
    sqlite3_stmt* stmt = nullptr;
    // The result keeps three outcomes apart from any expected value: a failed prepare becomes
    // "<error> " plus SQLite's message, an empty result stays "<no row>", and a SQL NULL in the
    // first column becomes "NULL".
    std::string value = "<error>";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        value = "<no row>";
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            value = text ? text : "NULL";
        }
    } else {
        value = std::string("<error> ") + sqlite3_errmsg(db);
    }
    // Runs on both paths; after a failed prepare the statement is still null, which
    // sqlite3_finalize accepts as a no-op.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

class StandinSeedTest : public ::testing::Test {
protected:
    // Generated once for the whole suite, so every parameterised case reads the same directory.
    // The Game01 count case expects 2000, the first argument given here.
    static void SetUpTestSuite() { dir_ = testsupport::seededDataDir(2000, 1); }
    // For example, file("Game01") gives dir_ + "/Game01.db".
    static std::string file(const std::string& name) { return dir_ + "/" + name + ".db"; }
    static std::string dir_;
};
std::string StandinSeedTest::dir_;

// One content check: the case name shown by gtest, the file stem handed to file(), a query, and
// the text its first column of the first row must equal. Boolean checks therefore expect "1" or
// "0".
struct SeedCase {
    const char* name;
    const char* database;
    const char* sql;
    const char* expected;
};

class StandinSeedContentTest : public StandinSeedTest,
                               public ::testing::WithParamInterface<SeedCase> {};

// Count and schema cases are exact. Most value cases select a comparison, which SQLite returns as
// 1 or 0, so they hold for any generated data with at least one such row. SomeMoneyIsNegative
// walks 100 four-byte slots; because substr is 1-based, slot i reads byte i*4+4, the last byte of
// the slot, and checks that its top bit is set.
const SeedCase kContent[] = {
    {"Game01Characters", "Game01", "select count(*) from TBL_CHARACTER", "2000"},
    {"Game02Characters", "Game02", "select count(*) from TBL_CHARACTER", "200"},
    {"AccountHasNoCharacters", "Account",
     "select count(*) from sqlite_master where name = 'TBL_CHARACTER'", "0"},
    {"Game02HasNoHeroTables", "Game02",
     "select count(*) from sqlite_master where name like 'TBL_HERO%'", "0"},
    {"Game01HasEveryHeroTable", "Game01",
     "select count(*) from sqlite_master where type = 'table' and name in ('TBL_HERO', "
     "'TBL_HERO_MAGIC', 'TBL_HERO_BODY', 'TBL_HERO_BAG')",
     "4"},
    {"NamesAreNvarcharInGame01", "Game01",
     "select type from pragma_table_info('TBL_CHARACTER') where name = 'FLD_CHARACTER'",
     "nvarchar(30)"},
    {"NamesAreVarcharInGame02", "Game02",
     "select type from pragma_table_info('TBL_CHARACTER') where name = 'FLD_CHARACTER'",
     "varchar(30)"},
    {"MoneyDeclared", "Game01",
     "select group_concat(type) from pragma_table_info('TBL_CHARACTER') where name in "
     "('FLD_MONEY', 'FLD_SYSVAR', 'FLD_UVAR')",
     "varbinary(400),varbinary(400),varbinary(1020)"},
    {"MostMoneyIs400Bytes", "Game01",
     "select count(*) > 1900 from TBL_CHARACTER where length(FLD_MONEY) = 400", "1"},
    {"SomeMoneyIsNull", "Game01", "select count(*) > 0 from TBL_CHARACTER where FLD_MONEY is null",
     "1"},
    {"SomeMoneyHasWrongLength", "Game01",
     "select count(*) > 0 from TBL_CHARACTER where length(FLD_MONEY) <> 400", "1"},
    {"SomeMoneyIsNegative", "Game01",
     "with recursive slot(i) as (select 0 union all select i + 1 from slot where i < 99) "
     "select count(*) > 0 from TBL_CHARACTER, slot where length(FLD_MONEY) = 400 and "
     "hex(substr(FLD_MONEY, i * 4 + 4, 1)) >= '80'",
     "1"},
    {"UvarIs1020Bytes", "Game01",
     "select min(length(FLD_UVAR)) = 1020 and max(length(FLD_UVAR)) = 1020 from TBL_CHARACTER",
     "1"},
    {"SomeUserIdsHoldAQuote", "Game01",
     "select count(*) > 0 from TBL_CHARACTER where FLD_USERID like '%''%'", "1"},
    {"JobsBeyondTheThree", "Game01", "select count(*) > 0 from TBL_CHARACTER where FLD_JOB > 2",
     "1"},
    {"OneMasterWithTwoHeroes", "Game01",
     "select count(*) from (select FLD_HEROMASTERUSERID from TBL_HERO group by 1 having count(*) = "
     "2)",
     "1"},
    {"SomeWithoutHero", "Game01",
     "select count(*) > 0 from TBL_CHARACTER where FLD_USERID not in (select "
     "FLD_HEROMASTERUSERID from TBL_HERO)",
     "1"},
    {"EuroSignInGame02", "Game02",
     "select count(*) > 0 from TBL_CHARACTER where FLD_CHARACTER like '%€%'", "1"},
    {"ItemsInEveryPlace", "Game01",
     "select (select count(*) from TBL_ITEM_BODY) > 0 and (select count(*) from TBL_ITEM_BAG) > 0 "
     "and (select count(*) from TBL_ITEM_STORAGE) > 0 and (select count(*) from TBL_ITEM_PAIMAI) > "
     "0",
     "1"},
    {"VariablesCarryDates", "Game01",
     "select count(*) > 0 from TBL_VAR where tUpdateTime like '20__-__-__ __:__:__%'", "1"},
};

// A query that fails to prepare shows up in the failure output as "<error> " followed by SQLite's
// message.
TEST_P(StandinSeedContentTest, Holds) {
    EXPECT_EQ(scalar(file(GetParam().database), GetParam().sql), GetParam().expected);
}

// Each case's name field becomes the test name, so names must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Content, StandinSeedContentTest, ::testing::ValuesIn(kContent),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads the whole file in binary mode so the comparison sees every byte; a file that cannot be
// opened reads as an empty string.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The directory is pasted into the shell command unquoted, so it must hold no spaces or shell
// metacharacters. On POSIX the return value is the raw wait status, which is 0 only when the
// program exits with 0.
int seedInto(const std::string& dir, int seed) {
    const std::string command = std::string(KORVANE_STANDIN_PATH) + " seed --out " + dir +
                                " --characters 300 --random-seed " + std::to_string(seed);
    return std::system(command.c_str());
}

// Three fresh directories: two seeded with 7 must match byte for byte in all three files, and the
// one seeded with 8 must differ, which is checked on Game01 only.
TEST(StandinSeedDeterminismTest, SameSeedSameBytesOtherSeedOtherData) {
    const std::string a = testsupport::makeTempDir(), b = testsupport::makeTempDir(),
                      c = testsupport::makeTempDir();
    ASSERT_EQ(seedInto(a, 7), 0);
    ASSERT_EQ(seedInto(b, 7), 0);
    ASSERT_EQ(seedInto(c, 8), 0);
    // The file name is streamed into the failure message to show which file differed.
    for (const char* name : {"/Game01.db", "/Game02.db", "/Account.db"})
        EXPECT_TRUE(fileBytes(a + name) == fileBytes(b + name)) << name;
    EXPECT_FALSE(fileBytes(a + "/Game01.db") == fileBytes(c + "/Game01.db"));
}

}  // namespace
