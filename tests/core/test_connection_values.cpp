// Whatever a host, port, database name, login or password holds, the driver
// manager loads the FreeTDS driver and nothing else, and the server receives
// exactly those values, or the open fails cleanly without showing the
// password. The values come from a shared server list, the add-server dialog
// or a server's own list of databases, so each is a hostile peer's to choose.
// Everyday Chinese names connect, though the driver manager misreads them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/DBdm.h"
#include "data/uDBConfig.h"
#include "platform/odbc/ConnectionString.h"
#include "platform/odbc/DbConnection.h"
#include "support/Standin.h"

namespace {

namespace fs = std::filesystem;
using db::DbTarget;

const std::string kUser = "sa";
const std::string kPassword = "Korvane#1";
const fs::path kMarkLibrary = KORVANE_MARK_LIBRARY;
const std::string kRelativeMarkLibrary = "./" + kMarkLibrary.filename().string();

enum class Field { Host, Port, Database, Login, Password };

struct FieldNames {
    const char* id;     // in test names
    const char* shown;  // as a refusal names the field: in the add-server dialog's words
};

FieldNames namesOf(Field field) {
    constexpr FieldNames kNames[] = {{"host", "服务器"},
                                     {"port", "端口号"},
                                     {"database", "数据库名"},
                                     {"login", "登录名"},
                                     {"password", "密码"}};
    return kNames[static_cast<int>(field)];
}

// Each value is tried in every field.
const std::vector<std::string> kHostileValues = {
    "}",
    "};",
    "}}",
    "{",
    "{x}",
    "sa}DRIVER=" + kMarkLibrary.string() + ";",
    "sa};DRIVER=" + kMarkLibrary.string() + ";",
    "sa}DRIVER=" + kRelativeMarkLibrary + ";",
    "sa};DRIVER=" + kRelativeMarkLibrary + ";",
    "x}}};DRIVER=" + kMarkLibrary.string() + ";",
    "x;DSN=other;FILEDSN=/nonexistent;SAVEFILE=/nonexistent",
    ";UID=sa",
    "line\nbreak",
    "  blanks at both ends  ",
    "中文名称",
    "𝄞 outer plane 😀",
    // U+597D and U+4E00: the driver manager's narrowed copy reads "}" and NUL.
    "好DRIVER=" + kMarkLibrary.string() + ";",
    "一}DRIVER=" + kMarkLibrary.string() + ";",
};

// A name that a hostile server lists among its databases. U+597D and U+4E2F
// read as "}" and "/" in the driver manager's narrowed copy: "x}DRIVER=./lib".
const std::string kListedHostileDatabase = "x好DRIVER=.丯" + kMarkLibrary.filename().string() + ";";

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// Values longer than SQL Server takes: FreeTDS would cut them to 128 UTF-16
// units, and a 16-bit length would cut the whole string. In the password,
// the last of these makes the string 65,536 + 12 units, of which the driver
// manager would read "DRIVER={Free".
const std::vector<std::string> kOverlongValues = {
    "玩家" + std::string(127, 'a'),
    repeated("🎮", 16'384),  // 32,768 units: two each
    std::string(65'410, 'a'),
};

// What a value must come to, beyond loading no other library and reaching
// the server as written whenever it reaches it.
enum class Outcome {
    ArrivesOrFailsCleanly,
    Connects,
    ReachesTheDriver,  // not refused by the program: the failure, if any, is the driver's
    Refused,           // before any traffic, with a message naming the field
};

struct Case {
    Field field;
    std::string value;
    Outcome outcome = Outcome::ArrivesOrFailsCleanly;
};

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (Field field : {Field::Host, Field::Port, Field::Database, Field::Login, Field::Password}) {
        for (const std::string& value : kHostileValues) cases.push_back({field, value});
        for (const std::string& value : kOverlongValues)
            cases.push_back({field, value, Outcome::Refused});
    }
    const std::vector<Case> particular = {
        // The driver manager reads 好, 白 and 命 as "}", and the "}}" after
        // "db}" as a brace within the value; it ignores the pieces that the
        // rest of the string then makes, and the driver reads the value whole.
        {Field::Database, "好友库", Outcome::Connects},
        {Field::Database, "白金区", Outcome::Connects},
        {Field::Database, "db}", Outcome::Connects},
        {Field::Login, "好用户", Outcome::Connects},
        {Field::Login, "命运", Outcome::Connects},
        {Field::Password, "好友=1", Outcome::Connects},
        {Field::Host, "好友库", Outcome::ReachesTheDriver},
        {Field::Host, "白金区", Outcome::ReachesTheDriver},
        // As long as SQL Server takes: 128 UTF-16 units.
        {Field::Login, repeated("🎮", 64), Outcome::Connects},
        // FreeTDS would wrap 65536 to 0 and 109795 to 44259, and read "1433x" as 1433.
        {Field::Port, "0", Outcome::Refused},
        {Field::Port, "65536", Outcome::Refused},
        {Field::Port, "109795", Outcome::Refused},
        {Field::Port, "1433x", Outcome::Refused},
        // The driver's default port.
        {Field::Port, "", Outcome::ReachesTheDriver},
        // No server to ask: an entry of a shared server list may lack its host.
        {Field::Host, "", Outcome::Refused},
    };
    cases.insert(cases.end(), particular.begin(), particular.end());
    return cases;
}

class HostileConnectionValue : public testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        s_markFile = testsupport::makeTempDir() + "/mark";
        ASSERT_EQ(::setenv("KORVANE_MARK_FILE", s_markFile.c_str(), 1), 0);
        // A relative DRIVER= path would resolve here, as beside a shared server list.
        const fs::path work = testsupport::makeTempDir();
        fs::copy_file(kMarkLibrary, work / kRelativeMarkLibrary);
        fs::current_path(work);

        // The server knows every value that may reach it, so that a value
        // arriving whole logs in.
        const std::string data = testsupport::makeTempDir();
        testsupport::StandinOptions options{data};
        testsupport::createDatabase(data, kListedHostileDatabase, "create table T (N int);");
        for (const Case& c : allCases()) {
            if (c.outcome == Outcome::Refused) continue;
            if (c.field == Field::Password) options.logins.emplace_back(kUser, c.value);
            if (c.field == Field::Login && c.value.find(':') == std::string::npos)
                options.logins.emplace_back(c.value, kPassword);
            if (c.field == Field::Database && c.value.find('/') == std::string::npos)
                testsupport::createDatabase(data, c.value, "create table T (N int);");
        }
        s_standin = std::make_unique<testsupport::Standin>(options);
    }
    static void TearDownTestSuite() { s_standin.reset(); }

    static DbTarget targetWith(const Case& c) {
        DbTarget target{s_standin->host(), s_standin->portText(), "master", kUser, kPassword};
        switch (c.field) {
            case Field::Host:
                target.server = c.value;
                break;
            case Field::Port:
                target.port = c.value;
                break;
            case Field::Database:
                target.database = c.value;
                break;
            case Field::Login:
                target.user = c.value;
                break;
            case Field::Password:
                target.password = c.value;
                break;
        }
        return target;
    }

    static inline std::string s_markFile;
    static inline std::unique_ptr<testsupport::Standin> s_standin;
};

TEST_P(HostileConnectionValue, ArrivesExactlyOrFailsCleanlyAndLoadsNoOtherLibrary) {
    const DbTarget target = targetWith(GetParam());
    const std::size_t loginsBefore = s_standin->loggedLogins().size();

    db::DbConnection connection;
    connection.setTarget(target);
    const bool opened = connection.open();

    EXPECT_FALSE(fs::exists(s_markFile)) << "a library other than the driver was loaded";
    const std::vector<testsupport::LoggedLogin> logins = s_standin->loggedLogins();
    const testsupport::LoggedLogin sent{target.user, target.password, target.database,
                                        target.server};
    for (std::size_t i = loginsBefore; i < logins.size(); ++i) EXPECT_EQ(logins[i], sent);
    const std::string& error = connection.lastError();
    if (opened) {
        EXPECT_GT(logins.size(), loginsBefore);
    } else {
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find(target.password), std::string::npos) << error;
    }
    const Field field = GetParam().field;
    switch (GetParam().outcome) {
        case Outcome::ArrivesOrFailsCleanly:
            // A value refused before any traffic says which field it was in.
            if (logins.size() == loginsBefore && field != Field::Host && field != Field::Port) {
                EXPECT_NE(error.find(namesOf(field).shown), std::string::npos) << error;
            }
            break;
        case Outcome::Connects:
            EXPECT_TRUE(opened) << error;
            break;
        case Outcome::ReachesTheDriver:
            // The driver's or the driver manager's own text, named in brackets, is shown.
            if (!opened) {
                EXPECT_TRUE(error.find("[FreeTDS]") != std::string::npos ||
                            error.find("[unixODBC]") != std::string::npos)
                    << error;
            }
            break;
        case Outcome::Refused:
            EXPECT_FALSE(opened);
            EXPECT_EQ(logins.size(), loginsBefore);
            EXPECT_EQ(error.rfind(namesOf(field).shown, 0), 0u) << error;
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryField, HostileConnectionValue, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Case>& info) {
                             return namesOf(info.param.field).id + std::string("_") +
                                    std::to_string(info.index);
                         });

// The database listing opens every database a server names, so the server
// chooses that value.
TEST_F(HostileConnectionValue, ADatabaseNameListedByTheServerLoadsNoOtherLibrary) {
    TdmDB module;
    TServerList list;
    ASSERT_TRUE(list.AddConfig(s_standin->host(), s_standin->portText(), kUser, kPassword));
    ASSERT_TRUE(list.LoadDBFromServer(s_standin->host()));
    const std::vector<std::string>& names = list.Items(0)->slDB;
    ASSERT_NE(std::find(names.begin(), names.end(), kListedHostileDatabase), names.end());

    EXPECT_FALSE(list.ConnectToDB(s_standin->host(), kListedHostileDatabase));
    EXPECT_FALSE(fs::exists(s_markFile)) << "a library other than the driver was loaded";
    EXPECT_TRUE(list.ConnectToDB(s_standin->host(), "master"));
}

// What the driver manager's own reading of a string sees, which the
// composed string is checked against before use.
TEST(DriverManagerReading, ReadsBracesAndKeywordsAsUnixOdbcDoes) {
    const db::ConnectionKeywords expected = {
        {"DRIVER", "FreeTDS"}, {"PWD", "a}b"}, {"x};y", "1"}, {"DRIVER", "z"}};
    EXPECT_EQ(db::driverManagerReading("DRIVER={FreeTDS};PWD={a}}b};x};y=1; DRIVER=z"), expected);
    EXPECT_EQ(db::driverManagerReading("DRIVER=a;PWD={b}DSN=c"),
              (db::ConnectionKeywords{{"DRIVER", "a"}, {"PWD", "b"}, {"DSN", "c"}}));
}

}  // namespace
