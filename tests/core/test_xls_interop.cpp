// Server list files shared with other programs: a file written by an
// independent writer (Perl's Spreadsheet::WriteExcel) loads by the reading
// rules, and the files the program saves read right in two independent
// readers (Python's xlrd and Perl's Spreadsheet::ParseExcel).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data/uDBConfig.h"
#include "platform/xls/Worksheet.h"
#include "platform/xls/XlsWorkbookWriter.h"
#include "support/Standin.h"

namespace fs = std::filesystem;

namespace {

// The fixture writer and the dump scripts are found in the source tree through KORVANE_SOURCE_DIR,
// so the tests work whatever the build directory is.
const fs::path kScripts = fs::path(KORVANE_SOURCE_DIR) / "tests" / "scripts";

// The four texts of one server line, as loaded or as expected; the defaulted == compares all four,
// so a vector of entries compares in order, field by field.
struct Entry {
    std::string server, port, user, pwd;
    bool operator==(const Entry&) const = default;
};

// Lets gtest print an Entry in a failure message; the '|' separators make leading and trailing
// spaces in a field visible.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << '{' << e.server << '|' << e.port << '|' << e.user << '|' << e.pwd << '}';
}

// Runs the command through the shell with stderr merged into the output, so a failing script's
// message shows up in the test failure; a nonzero status fails the test but the output is still
// returned.
std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
    std::string output;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        output.append(buffer, n);
    // The pipe is released before pclose so the unique_ptr's deleter does not close the stream a
    // second time; the status is zero only when the command exited with 0.
    const int status = ::pclose(pipe.release());
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

// Reads two hex digits per byte; a trailing lone digit is dropped, so a 5-digit input gives 2
// bytes.
std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Cell -> "N:<number>" or "T:<text>", as a reader's dump script printed it.
using Cells = std::map<std::pair<int, int>, std::string>;

// Each line is "row col type value"; texts arrive hex-encoded, so spaces, quotes and semicolons
// survive the whitespace split. An unknown type is kept as "?:" so it shows as a mismatch, and a
// repeated row and column keeps the last line.
Cells parseDump(const std::string& dump) {
    Cells cells;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        int row = 0, col = 0;
        std::string type, value;
        fields >> row >> col >> type;
        std::getline(fields >> std::ws, value);
        if (type == "N") {
            cells[{row, col}] = "N:" + std::to_string(std::stod(value));
        } else if (type == "T") {
            cells[{row, col}] = "T:" + fromHex(value);
        } else {
            cells[{row, col}] = "?:" + value;
        }
    }
    return cells;
}

// Each test runs in its own temporary directory, because the files are written and read under the
// relative name DBConfig.xls.
class InteropDirectory : public testing::Test {
protected:
    void SetUp() override {
        m_previous = fs::current_path();
        fs::current_path(m_dir);
    }
    void TearDown() override { fs::current_path(m_previous); }
    fs::path m_dir = testsupport::makeTempDir();

private:
    fs::path m_previous;
};

}  // namespace

// Expects a trailing space ("host-b ") to be kept, a row with only a server to give empty texts,
// and all four rows to be counted.
TEST_F(InteropDirectory, LoadsAFileWrittenBySpreadsheetWriteExcel) {
    run("perl " + (kScripts / "xls_writeexcel_fixture.pl").string() + " DBConfig.xls");
    TServerList list;
    ASSERT_TRUE(list.LoadServerFromConfig());
    std::vector<Entry> loaded;
    for (int i = 0; i < list.Count(); ++i) {
        const TServer& s = *list.Items(i);
        loaded.push_back({s.sServer, s.sPort, s.sUser, s.sPWD});
    }
    const std::vector<Entry> expected{{"db-a", "1433", "sa", "p;w{1}"},
                                      {"host-b ", "1434", "用户", "密码 '\""},
                                      {"服务器甲", "", "", ""},
                                      {"db-d", "1435", "u", "p"}};
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(list.iConfigCount, 4);
}

// Names a list for the test name; the function pointer takes the captureless lambdas given at
// instantiation.
struct SavedList {
    const char* name;
    std::vector<Entry> (*entries)();
};
struct Reader {
    const char* name;
    const char* command;
};

class ReadByOthers : public InteropDirectory,
                     public testing::WithParamInterface<std::tuple<SavedList, Reader>> {};

// The sheet is seeded, loaded by the list and saved by the list, so the readers check the list's
// own output, not the seed's.
TEST_P(ReadByOthers, SeesTitlesNumbersAndTextsExactly) {
    const auto& [saved, reader] = GetParam();
    const std::vector<Entry> list = saved.entries();

    // Load the entries from a plain sheet, then let the list save its own file.
    xls::Worksheet seed;
    Cells expected;
    const char* titles[] = {"序号", "服务器", "端口号", "用户名", "密码"};
    // The seed has no title row, so these titles must come from SaveServerToConfig.
    for (int c = 0; c < 5; ++c) expected[{0, c}] = std::string("T:") + titles[c];
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto row = static_cast<std::uint32_t>(i + 1);
        const std::string fields[] = {list[i].server, list[i].port, list[i].user, list[i].pwd};
        // Every seeded serial is 1 but the expected serial is the row number, so the save
        // renumbers: the third entry must read back as N:3.000000.
        seed.setNumber(row, 0, 1);
        expected[{static_cast<int>(row), 0}] = "N:" + std::to_string(static_cast<double>(row));
        for (std::uint16_t c = 1; c <= 4; ++c) {
            seed.setText(row, c, fields[c - 1]);
            // No cell is expected for an empty text, so neither reader may see one in the saved
            // file.
            if (!fields[c - 1].empty()) expected[{static_cast<int>(row), c}] = "T:" + fields[c - 1];
        }
    }
    ASSERT_TRUE(xls::saveWorkbook("DBConfig.xls", seed));
    TServerList servers;
    ASSERT_TRUE(servers.LoadServerFromConfig());
    ASSERT_TRUE(servers.SaveServerToConfig());

    const std::string dump = run(std::string(reader.command) + " " +
                                 (kScripts / reader.name).string() + " DBConfig.xls");
    EXPECT_EQ(parseDump(dump), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadByOthers,
    testing::Combine(
        testing::Values(SavedList{"specialTexts",
                                  [] {
                                      return std::vector<Entry>{
                                          {"10.0.0.1", "1433", "sa", "pa'ss\"w;o{r}d x"},
                                          {"服务器 ", "", "用户名", "密码；【】"},
                                          {"10.0.0.1", "1500", "", " lead"}};
                                  }},
                        SavedList{"threeHundredLongPasswords",
                                  [] {
                                      // Each password is 100 characters, a fill letter followed by
                                      // the number: entry 7 gives 99 'p' and "7", entry 300 gives
                                      // 97 'q' and "300".
                                      std::vector<Entry> entries;
                                      for (int i = 1; i <= 300; ++i) {
                                          const std::string n = std::to_string(i);
                                          entries.push_back(
                                              {"host" + n, "1433", "sa",
                                               std::string(100 - n.size(), i % 2 ? 'p' : 'q') + n});
                                      }
                                      return entries;
                                  }},
                        SavedList{"emptyList", [] { return std::vector<Entry>{}; }}),
        testing::Values(Reader{"xls_dump_xlrd.py", "/usr/bin/python3"},
                        Reader{"xls_dump_parseexcel.pl", "perl"})),
    [](const auto& info) {
        // Only "perl" starts with 'p'; "/usr/bin/python3" starts with '/', which gives the xlrd
        // name.
        return std::string(std::get<0>(info.param).name) + "_" +
               (std::get<1>(info.param).command[0] == 'p' ? "ParseExcel" : "xlrd");
    });
