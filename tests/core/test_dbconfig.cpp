// The server list and its file "DBConfig.xls" in the current directory:
// loading and saving, the reading rules for hand-edited sheets, lookups by
// host, and the failures that must leave both the list and the file intact.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "data/uDBConfig.h"
#include "platform/xls/Worksheet.h"
#include "platform/xls/XlsSheetReader.h"
#include "platform/xls/XlsWorkbookWriter.h"
#include "support/Standin.h"

namespace fs = std::filesystem;

namespace {

// The four texts of one server entry in the order the sheet keeps them, compared as a whole so
// that a vector comparison shows which entry differs.
struct Entry {
    std::string server, port, user, pwd;
    bool operator==(const Entry&) const = default;
};

// Lets gtest print an Entry on failure; the '|' separators keep empty fields visible, so an
// all-empty entry prints as {|||}.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << '{' << e.server << '|' << e.port << '|' << e.user << '|' << e.pwd << '}';
}

// Copies each entry's four texts in list order; tests compare these vectors directly, so order
// matters as much as content.
std::vector<Entry> entries(const TServerList& list) {
    std::vector<Entry> result;
    for (int i = 0; i < list.Count(); ++i) {
        const TServer& s = *list.Items(i);
        result.push_back({s.sServer, s.sPort, s.sUser, s.sPWD});
    }
    return result;
}

// Reads the whole file as raw bytes so a test can compare the file before and after a failed save
// or damage it byte by byte.
std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The title row, columns 0 to 4; the saver writes it and the hand-edited sheets below write it
// themselves, since the loader reads entries from row 1 on.
const char* const kTitles[] = {"序号", "服务器", "端口号", "用户名", "密码"};

// Runs every test in a fresh current directory, as the file follows it.
class ServerListFile : public testing::Test {
protected:
    // The list reads and writes DBConfig.xls relative to the current directory, so each test moves
    // into its own temporary directory; TearDown moves back so later tests do not run inside it.
    void SetUp() override {
        m_previous = fs::current_path();
        fs::current_path(m_dir);
    }
    void TearDown() override { fs::current_path(m_previous); }

    fs::path file() const { return m_dir / "DBConfig.xls"; }
    // Initialised at construction, so the directory exists before SetUp changes into it.
    fs::path m_dir = testsupport::makeTempDir();

private:
    fs::path m_previous;
};

}  // namespace

// Without a file, loading returns false and the list stays empty; the first AddConfig saves at
// once, writing the titles plus one row numbered "1", so rowCount is 2, and the file gets mode
// 0600.
TEST_F(ServerListFile, NoFileGivesAnEmptyListAndTheFirstAddCreatesIt) {
    TServerList list;
    EXPECT_FALSE(list.LoadServerFromConfig());
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.iConfigCount, 0);

    EXPECT_TRUE(list.AddConfig("10.0.0.1", "1433", "sa", "secret"));
    EXPECT_TRUE(list.Items(0)->bNew);
    EXPECT_TRUE(list.bModified);
    const xls::XlsSheetReader sheet(file());
    for (std::uint16_t c = 0; c < 5; ++c) EXPECT_EQ(sheet.cellText(0, c), kTitles[c]);
    EXPECT_EQ(sheet.cellText(1, 0), "1");
    EXPECT_EQ(sheet.cellText(1, 1), "10.0.0.1");
    EXPECT_EQ(sheet.cellText(1, 4), "secret");
    EXPECT_EQ(sheet.rowCount(), 2u);
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holds passwords";
}

// The saved entries cover quotes, separators, Chinese text, a trailing blank, a repeated host with
// another port and an all-empty entry; each must come back unchanged and in order.
TEST_F(ServerListFile, SavedListLoadsAgainInOrderAndLoadingAppends) {
    const std::vector<Entry> saved{{"db1", "1433", "sa", "p'w;{x} \""},
                                   {"服务器", "", "用户", "密码 "},
                                   {"db1", "1500", "other", ""},
                                   {"", "", "", ""}};
    {
        // Each AddConfig saves the file, and the writer is gone before a fresh list reads it back,
        // so nothing is shared but the file.
        TServerList list;
        for (const auto& e : saved) list.AddConfig(e.server, e.port, e.user, e.pwd);
    }
    TServerList list;
    ASSERT_TRUE(list.LoadServerFromConfig());
    EXPECT_EQ(entries(list), saved);
    EXPECT_EQ(list.iConfigCount, 4);
    EXPECT_FALSE(list.Items(0)->bNew);
    EXPECT_FALSE(list.bModified);

    // A second load appends instead of replacing: 4 + 4 gives 8 entries, while iConfigCount stays
    // 4, the number in the file rather than in the list.
    ASSERT_TRUE(list.LoadServerFromConfig());
    EXPECT_EQ(list.Count(), 8) << "a reload appends the file's entries again";
    EXPECT_EQ(list.iConfigCount, 4);
    EXPECT_EQ(entries(list)[4], saved[0]);
}

// Sheets as a user might leave them after editing in a spreadsheet program.
struct SheetCase {
    const char* name;
    std::vector<std::vector<std::string>> rows;  // after the title row; "#n" is the number n
    std::vector<Entry> expected;
};

// The file fixture combined with one sheet layout per instance.
class HandEditedSheet : public ServerListFile, public testing::WithParamInterface<SheetCase> {};

// Row 0 gets the titles and each case row r lands on sheet row r + 1; a cell written as "#n" is
// stored as a number, so "#1433" becomes 1433.0 and must still load as the text "1433".
TEST_P(HandEditedSheet, ReadsEntriesUpToTheFirstEmptyNumberCell) {
    xls::Worksheet sheet;
    for (std::uint16_t c = 0; c < 5; ++c) sheet.setText(0, c, kTitles[c]);
    for (std::uint32_t r = 0; r < GetParam().rows.size(); ++r) {
        const auto& cells = GetParam().rows[r];
        for (std::uint16_t c = 0; c < cells.size(); ++c) {
            if (cells[c].starts_with('#')) {
                sheet.setNumber(r + 1, c, std::stod(cells[c].substr(1)));
            } else {
                sheet.setText(r + 1, c, cells[c]);
            }
        }
    }
    ASSERT_TRUE(xls::saveWorkbook(file(), sheet));
    TServerList list;
    ASSERT_TRUE(list.LoadServerFromConfig());
    EXPECT_EQ(entries(list), GetParam().expected);
    EXPECT_EQ(list.iConfigCount, static_cast<int>(GetParam().expected.size()));

    // A save keeps exactly the entries: rows after the end are gone.
    ASSERT_TRUE(list.SaveServerToConfig());
    // After the save the sheet holds the title row plus exactly one row per entry, renumbered from
    // 1; for anyNonEmptyNumberCell the number cells "x", 0 and 7 come back as "1", "2" and "3".
    const xls::XlsSheetReader saved(file());
    EXPECT_EQ(saved.rowCount(), GetParam().expected.size() + 1);
    for (std::uint32_t i = 1; i <= GetParam().expected.size(); ++i) {
        EXPECT_EQ(saved.cellText(i, 0), std::to_string(i));
    }
}

// Any non-empty first cell, even text or 0, counts as an entry. The first empty one ends the list,
// even with rows after it. A missing cell reads as empty, column 5 is ignored and no text is
// trimmed.
INSTANTIATE_TEST_SUITE_P(
    Layouts, HandEditedSheet,
    testing::Values(SheetCase{"portAsNumber",
                              {{"#1", "db", "#1433", "sa", "pw"}},
                              {{"db", "1433", "sa", "pw"}}},
                    SheetCase{"anyNonEmptyNumberCell",
                              {{"x", "a"}, {"#0", "b"}, {"#7", "c"}},
                              {{"a", "", "", ""}, {"b", "", "", ""}, {"c", "", "", ""}}},
                    SheetCase{"emptyNumberCellEndsTheList",
                              {{"#1", "a"}, {"", "orphan", "1"}, {"#3", "after"}},
                              {{"a", "", "", ""}}},
                    SheetCase{"emptyFirstRowGivesNothing", {{"", "a"}, {"#2", "b"}}, {}},
                    SheetCase{"onlyTheNumberCell", {{"#1"}}, {{"", "", "", ""}}},
                    SheetCase{"textsAsTheyStand",
                              {{"#1", "host ", " 1433", "Sa", "x y", "column 5 ignored"}},
                              {{"host ", " 1433", "Sa", "x y"}}}),
    [](const auto& info) { return info.param.name; });

// Lookups match the whole host exactly: case matters, a trailing blank finds nothing, and of two
// "db" entries the first wins.
TEST_F(ServerListFile, LookupsTakeTheFirstEntryOfAHostExactly) {
    TServerList list;
    list.AddConfig("db", "1", "first", "p1");
    list.AddConfig("DB", "2", "upper", "p2");
    list.AddConfig("db", "3", "second", "p3");

    ASSERT_NE(list.FindServer("db"), nullptr);
    EXPECT_EQ(list.FindServer("db")->sUser, "first");
    EXPECT_EQ(list.FindServer("DB")->sUser, "upper");
    EXPECT_EQ(list.FindServer("db "), nullptr);

    std::string port = "keep", user = "keep", pwd = "keep";
    // An unknown host leaves all three output strings as they were, so callers must preset them.
    list.GetUserPWDByServer("nowhere", port, user, pwd);
    EXPECT_EQ(port + user + pwd, "keepkeepkeep");
    list.GetUserPWDByServer("db", port, user, pwd);
    EXPECT_EQ(port + user + pwd, "1firstp1");

    // DelConfig removes only the first "db" entry and saves, so a fresh load from the file matches
    // the list in memory.
    EXPECT_TRUE(list.DelConfig("db"));
    EXPECT_EQ(entries(list),
              (std::vector<Entry>{{"DB", "2", "upper", "p2"}, {"db", "3", "second", "p3"}}));
    TServerList reloaded;
    ASSERT_TRUE(reloaded.LoadServerFromConfig());
    EXPECT_EQ(entries(reloaded), entries(list));
}

// Row 1 is the only entry; the empty number cells of rows 2 to 4 end the list, so the text on row
// 5 is never loaded.
TEST_F(ServerListFile, DeletingAnAbsentHostStillRewritesTheFile) {
    xls::Worksheet sheet;
    sheet.setNumber(1, 0, 1);
    sheet.setText(1, 1, "a");
    sheet.setText(5, 1, "stale row beyond the list");
    ASSERT_TRUE(xls::saveWorkbook(file(), sheet));
    TServerList list;
    ASSERT_TRUE(list.LoadServerFromConfig());

    // Deleting a host that is not there still reports success and rewrites the file from the list,
    // titles first, so the stale row is gone; bModified stays false.
    EXPECT_TRUE(list.DelConfig("absent"));
    EXPECT_EQ(list.Count(), 1);
    EXPECT_FALSE(list.bModified);
    const xls::XlsSheetReader saved(file());
    EXPECT_EQ(saved.cellText(0, 1), "服务器") << "rewritten with titles";
    EXPECT_EQ(saved.cellText(5, 1), "");
}

// Clear empties the list but does not reset bModified, which the AddConfig set.
TEST_F(ServerListFile, ClearFreesEntriesAndKeepsTheCounters) {
    TServerList list;
    list.AddConfig("a", "", "", "");
    list.Items(0)->slDB = {"db1", "db2"};
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(list.bModified);
}

// Whatever the file holds, a failed load changes nothing: all or nothing.
struct Damage {
    const char* name;
    std::string (*make)(const std::string& good);
};

class DamagedFile : public ServerListFile, public testing::WithParamInterface<Damage> {};

// Forty entries give a file large enough that each cut below, half way or one 512-byte sector
// short, removes part of the data instead of leaving nothing.
TEST_P(DamagedFile, LoadFailsAndLeavesTheListAsItWas) {
    {
        TServerList writer;
        for (int i = 0; i < 40; ++i)
            writer.AddConfig("host" + std::to_string(i), "1433", "sa", "pw");
    }
    TServerList list;
    ASSERT_TRUE(list.LoadServerFromConfig());
    const auto before = entries(list);

    const std::string damaged = GetParam().make(fileBytes(file()));
    fs::remove(file());
    std::ofstream(file(), std::ios::binary) << damaged;
    // A failed load must leave both the entries and iConfigCount as the earlier good load left
    // them.
    EXPECT_FALSE(list.LoadServerFromConfig());
    EXPECT_EQ(entries(list), before);
    EXPECT_EQ(list.iConfigCount, 40);
}

// The fixed seed gives every run the same bytes; each char keeps the low 8 bits of a 32-bit draw.
std::string randomBytes(std::size_t size) {
    std::mt19937 random(42);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    return bytes;
}

// headerOnly keeps the first 512 bytes and signatureThenRandom keeps only the first 8, so the file
// starts like the real one but its contents are noise.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFile,
    testing::Values(
        Damage{"empty", [](const std::string&) { return std::string(); }},
        Damage{"headerOnly", [](const std::string& g) { return g.substr(0, 512); }},
        Damage{"halfWay", [](const std::string& g) { return g.substr(0, g.size() / 2); }},
        Damage{"lastSectorMissing",
               [](const std::string& g) { return g.substr(0, g.size() - 512); }},
        Damage{"oneByteShort", [](const std::string& g) { return g.substr(0, g.size() - 1); }},
        Damage{"randomBytes", [](const std::string& g) { return randomBytes(g.size()); }},
        Damage{"signatureThenRandom",
               [](const std::string& g) { return g.substr(0, 8) + randomBytes(g.size() - 8); }},
        Damage{"zipArchive",
               [](const std::string&) {
                   return std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + randomBytes(2000);
               }}),
    [](const auto& info) { return info.param.name; });

// A script run through /usr/bin/python3 writes, under the name DBConfig.xls, a zip archive laid
// out like a newer workbook; the loader must refuse it and keep the list empty.
TEST_F(ServerListFile, XlsxRenamedToXlsIsRefused) {
    const std::string script =
        "import zipfile\n"
        "with zipfile.ZipFile('DBConfig.xls', 'w') as z:\n"
        "    z.writestr('[Content_Types].xml', '<Types/>')\n"
        "    z.writestr('xl/workbook.xml', '<workbook/>')\n"
        "    z.writestr('xl/worksheets/sheet1.xml', '<worksheet/>')\n";
    std::ofstream("make_xlsx.py") << script;
    ASSERT_EQ(std::system("/usr/bin/python3 make_xlsx.py"), 0);
    TServerList list;
    EXPECT_FALSE(list.LoadServerFromConfig());
    EXPECT_EQ(list.Count(), 0);
}

// With a directory at the file's path both the load and the save fail, and the entry of the failed
// AddConfig is not kept.
TEST_F(ServerListFile, ADirectoryInPlaceOfTheFileIsRefused) {
    fs::create_directory(file());
    TServerList list;
    EXPECT_FALSE(list.LoadServerFromConfig());
    EXPECT_FALSE(list.AddConfig("a", "", "", ""));
    EXPECT_EQ(list.Count(), 0);
}

// Saving into a directory that cannot be written fails, leaves the list in
// memory as it was and the old file untouched. Root may write anywhere, so
// then the save runs in a child process that has given up root.
TEST_F(ServerListFile, SaveIntoAReadOnlyDirectoryKeepsEverything) {
    {
        TServerList writer;
        writer.AddConfig("old", "1433", "sa", "pw");
    }
    const std::string before = fileBytes(file());
    // The file itself stays writable by its owner, so the save can fail only because nothing new
    // may be created in the directory.
    ASSERT_EQ(::chmod(m_dir.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(file().c_str(), 0644), 0);

    // The save runs in a child so it can drop root; _exit skips the child's copy of the test
    // framework's cleanup, and the exit code names the step that went wrong.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root would ignore the directory's mode, so the child becomes uid 65534; a non-root run
        // is already held back by 0555.
        if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(10);
        TServerList list;
        if (!list.LoadServerFromConfig()) ::_exit(11);
        if (list.AddConfig("new", "1", "u", "p")) ::_exit(12);
        const bool kept = list.Count() == 1 && list.Items(0)->sServer == "old";
        ::_exit(kept ? 0 : 13);
    }
    int status = 0;
    // The directory's write permission is restored before any assertion can return early, so the
    // temporary directory can still be removed.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(m_dir.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10: setuid, 11: load, 12: save succeeded, 13: list changed";
    EXPECT_EQ(fileBytes(file()), before);
    // Exactly one entry is left in the directory, the file, so the failed save left nothing of its
    // own behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

// The chmod between the two saves must survive the second save instead of being reset to 0600.
TEST_F(ServerListFile, ASaveKeepsTheModeOfAnExistingFile) {
    TServerList list;
    list.AddConfig("a", "", "", "");
    ASSERT_EQ(::chmod(file().c_str(), 0640), 0);
    list.AddConfig("b", "", "", "");
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// An operator's file saved by root stays the operator's: a file that changed
// owner could no longer be read, or saved, by them.
TEST_F(ServerListFile, ASaveByRootKeepsTheOwnerAndGroupOfAnExistingFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    TServerList list;
    list.AddConfig("a", "", "", "");
    // Giving the file to uid and gid 12345 needs root, hence the skip above.
    ASSERT_EQ(::chown(file().c_str(), 12345, 12345), 0);
    ASSERT_EQ(::chmod(file().c_str(), 0640), 0);
    ASSERT_TRUE(list.AddConfig("b", "", "", ""));
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 12345u);
    EXPECT_EQ(info.st_gid, 12345u);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// Anyone else may not give a file away: a user who may write another's file
// still saves it, as their own.
TEST_F(ServerListFile, ASaveByAnotherUserSucceedsAsTheirs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up a file of another user";
    {
        TServerList writer;
        writer.AddConfig("old", "1433", "sa", "pw");
    }
    // The directory must be writable by everyone so that the unprivileged child can create the
    // replacement file there.
    ASSERT_EQ(::chmod(m_dir.c_str(), 0777), 0);
    ASSERT_EQ(::chown(file().c_str(), 12345, 12345), 0);
    ASSERT_EQ(::chmod(file().c_str(), 0666), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is dropped first, since after setuid the process may no longer change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        TServerList list;
        if (!list.LoadServerFromConfig()) ::_exit(11);
        ::_exit(list.AddConfig("new", "1", "u", "p") ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(m_dir.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: setuid, 11: load, 12: save failed";
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The saved file now belongs to the saving user and keeps the 0666 mode of the file it
    // replaced.
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_mode & 0777, 0666u);
    TServerList saved;
    ASSERT_TRUE(saved.LoadServerFromConfig());
    EXPECT_EQ(saved.Count(), 2);
}
