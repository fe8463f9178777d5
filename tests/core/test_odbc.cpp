// The ODBC layer against the stand-in, through unixODBC and the FreeTDS driver:
// connecting, the client-side cursor, how each kind of column reads, errors,
// and that one thread's long login does not hold up another thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/odbc/DbConnection.h"
#include "platform/odbc/DbError.h"
#include "platform/odbc/DbQuery.h"
#include "support/Standin.h"

namespace {

using db::Bytes;
using db::DbConnection;
using db::DbError;
using db::DbQuery;
using db::DbTarget;

const char* const kFixture = R"sql(
create table T_VALUES (ID int, BIG bigint, SMALL smallint, NAME nvarchar(30), GBK varchar(40),
                       BLOB varbinary(400), STAMP datetime, AMOUNT float);
insert into T_VALUES values (1, 5000000000, -7, '角色一', '€丂﨩〇龍', X'00FF10', '2023-04-05 06:07:08', 2.5);
insert into T_VALUES values (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
insert into T_VALUES values (3, 0, 0, '', '', X'', '1999-12-31 23:59:59', 0);
create table T_NUMTEXT (N varchar(10));
insert into T_NUMTEXT values ('42');
insert into T_NUMTEXT values ('4x2');
create table T_WIDE (B bigint, F float, T varchar(20));
insert into T_WIDE values (2147483647, 2147483647.4, '2147483647');
insert into T_WIDE values (-2147483648, -2147483648.4, '-2147483648');
insert into T_WIDE values (2147483648, 2147483647.5, '2147483648');
insert into T_WIDE values (-2147483649, -2147483648.5, '-2147483649');
insert into T_WIDE values (5000000000, 1e300, '5000000000');
)sql";

const std::string kPassword = "Korvane#1";

class OdbcTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dataDir = testsupport::makeTempDir();
        testsupport::createDatabase(s_dataDir, "Fixture", kFixture);
        testsupport::StandinOptions options;
        options.dataDir = s_dataDir;
        options.logins = {{"sa", kPassword}, {"semi", "a;b}c{d}}"}, {"brace", "}"}};
        s_standin = new testsupport::Standin(options);
    }
    static void TearDownTestSuite() {
        delete s_standin;
        s_standin = nullptr;
    }

    static DbTarget target(const std::string& user = "sa", const std::string& password = kPassword,
                           const std::string& database = "Fixture") {
        return {s_standin->host(), s_standin->portText(), database, user, password};
    }

    void SetUp() override {
        m_connection.setTarget(target());
        ASSERT_TRUE(m_connection.open()) << m_connection.lastError();
        m_query.setConnection(&m_connection);
    }

    void openAt(const std::string& sql, int id) {
        m_query.setSql(sql + " where ID = " + std::to_string(id));
        m_query.open();
        ASSERT_FALSE(m_query.eof());
    }

    static std::string s_dataDir;
    static testsupport::Standin* s_standin;
    DbConnection m_connection;
    DbQuery m_query;
};

std::string OdbcTest::s_dataDir;
testsupport::Standin* OdbcTest::s_standin = nullptr;

TEST_F(OdbcTest, ConnectionOpensClosesAndReopens) {
    EXPECT_TRUE(m_connection.connected());
    m_connection.close();
    EXPECT_FALSE(m_connection.connected());
    m_connection.close();  // no effect when closed
    EXPECT_FALSE(m_connection.connected());
    EXPECT_TRUE(m_connection.open());
    EXPECT_TRUE(m_connection.connected());
}

TEST_F(OdbcTest, RefusedLoginLeavesConnectionClosedWithTheDriversText) {
    DbConnection refused;
    refused.setTarget(target("sa", "wrong"));
    EXPECT_FALSE(refused.open());
    EXPECT_FALSE(refused.connected());
    EXPECT_NE(refused.lastError().find("Login failed"), std::string::npos) << refused.lastError();
}

TEST_F(OdbcTest, EmptyTargetDoesNotConnect) {
    DbConnection none;
    EXPECT_FALSE(none.open());
    EXPECT_FALSE(none.connected());
}

struct PasswordCase {
    const char* user;
    std::string password;
    bool logsIn;
};

class OdbcPasswordTest : public OdbcTest, public ::testing::WithParamInterface<PasswordCase> {};

// Passwords holding the connection string's own delimiters log in, and a
// password cannot smuggle further attributes into the string.
TEST_P(OdbcPasswordTest, PasswordIsPassedAsOneValue) {
    DbConnection connection;
    connection.setTarget(target(GetParam().user, GetParam().password));
    EXPECT_EQ(connection.open(), GetParam().logsIn) << connection.lastError();
}

INSTANTIATE_TEST_SUITE_P(Delimiters, OdbcPasswordTest,
                         ::testing::Values(PasswordCase{"semi", "a;b}c{d}}", true},
                                           PasswordCase{"brace", "}", true},
                                           PasswordCase{"sa", kPassword + ";UID=sa", false},
                                           PasswordCase{"sa", kPassword + "}", false}));

TEST_F(OdbcTest, ResultIsHeldWholeAndRereadableAfterTheConnectionCloses) {
    m_query.setSql("select ID from T_VALUES");
    m_query.open();
    ASSERT_TRUE(m_query.active());
    EXPECT_EQ(m_query.recordCount(), 3);
    m_connection.close();

    std::vector<int> ids;
    for (int pass = 0; pass < 2; ++pass) {
        for (m_query.first(); !m_query.eof(); m_query.next()) ids.push_back(m_query.asInt("id"));
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 1, 2, 3}));
    m_query.next();  // no effect at the end
    EXPECT_TRUE(m_query.eof());
    EXPECT_EQ(m_query.asInt("ID"), 0);  // no current row
    EXPECT_EQ(m_query.asString("ID"), "");
    EXPECT_TRUE(db::isNull(m_query.asVariant("ID")));
}

TEST_F(OdbcTest, SettingTheTextClosesTheQuery) {
    m_query.setSql("select ID from T_VALUES");
    m_query.open();
    m_query.setSql("select ID from T_VALUES where ID = 1");
    EXPECT_FALSE(m_query.active());
    EXPECT_TRUE(m_query.eof());
    EXPECT_EQ(m_query.recordCount(), 0);
}

TEST_F(OdbcTest, ValuesReadByKind) {
    openAt("select * from T_VALUES", 1);
    EXPECT_EQ(m_query.asInt("ID"), 1);
    EXPECT_EQ(m_query.asString("BIG"), "5000000000");
    EXPECT_EQ(m_query.asVariant("BIG"), db::Value(std::int64_t{5000000000}));
    EXPECT_EQ(m_query.asInt("SMALL"), -7);
    EXPECT_EQ(m_query.asString("SMALL"), "-7");
    EXPECT_EQ(m_query.asString("NAME"), "角色一");
    EXPECT_EQ(m_query.asString("BLOB"), std::string("\x00\xFF\x10", 3));
    EXPECT_EQ(m_query.asBytes("BLOB"), (Bytes{0x00, 0xFF, 0x10}));
    EXPECT_EQ(m_query.asVariant("STAMP"), db::Value(db::DateTime{2023, 4, 5, 6, 7, 8, 0}));
    EXPECT_EQ(m_query.asString("STAMP"), "2023-04-05 06:07:08");
    EXPECT_EQ(m_query.asVariant("AMOUNT"), db::Value(2.5));
    EXPECT_EQ(m_query.asString("AMOUNT"), "2.5");
    EXPECT_EQ(m_query.firstAsInt(), 1);
}

// varchar under the Chinese collation travels in code page 936: the euro sign
// is its single byte 0x80, and the rest lie outside GB2312.
TEST_F(OdbcTest, CodePage936TextComesBackAsUtf8) {
    openAt("select GBK from T_VALUES", 1);
    EXPECT_EQ(m_query.asString("GBK"), "€丂﨩〇龍");
    EXPECT_EQ(m_query.asVariant(0), db::Value(std::string("€丂﨩〇龍")));
}

TEST_F(OdbcTest, NullsReadAsZeroOrEmptyAndStayDistinct) {
    openAt("select * from T_VALUES", 2);
    for (const char* column : {"BIG", "SMALL", "NAME", "GBK", "BLOB", "STAMP", "AMOUNT"}) {
        SCOPED_TRACE(column);
        EXPECT_EQ(m_query.asInt(column), 0);
        EXPECT_EQ(m_query.asString(column), "");
        EXPECT_EQ(m_query.asBytes(column), std::nullopt);
        EXPECT_TRUE(db::isNull(m_query.asVariant(column)));
    }
    openAt("select * from T_VALUES", 3);
    EXPECT_EQ(m_query.asBytes("BLOB"), Bytes{});
    EXPECT_EQ(m_query.asBytes("NAME"), Bytes{});
    EXPECT_EQ(m_query.asVariant("NAME"), db::Value(std::string()));
}

TEST_F(OdbcTest, TextReadsAsIntegerOnlyWhenItIsANumber) {
    m_query.setSql("select N from T_NUMTEXT");
    m_query.open();
    EXPECT_EQ(m_query.asInt("N"), 42);
    m_query.next();
    EXPECT_THROW(m_query.asInt("N"), DbError);
}

// A number that needs more than 32 bits cannot be read as an integer, in
// any column kind; it never wraps round (5000000000 would read 705032704).
TEST_F(OdbcTest, IntegersReadOnlyWithinThirtyTwoBits) {
    const std::optional<std::int32_t> expected[] = {2147483647, -2147483647 - 1, std::nullopt,
                                                    std::nullopt, std::nullopt};
    m_query.setSql("select B, F, T from T_WIDE");
    m_query.open();
    for (const auto& value : expected) {
        for (const char* column : {"B", "F", "T"}) {
            SCOPED_TRACE(m_query.asString("B") + " " + column);
            if (value)
                EXPECT_EQ(m_query.asInt(column), *value);
            else
                EXPECT_THROW(m_query.asInt(column), DbError);
        }
        m_query.next();
    }
    EXPECT_TRUE(m_query.eof());
}

// A table the database does not hold is told apart from every other refusal.
TEST_F(OdbcTest, OnlyAMissingTableIsToldAsOne) {
    struct Case {
        const char* sql;
        bool missing;
    };
    // Each statement after one that named a missing table.
    for (const Case& c :
         {Case{"select ID from dbo.T_NOPE", true}, Case{"select ID from T_VALUES", false},
          Case{"select ID from T_NOPE", true}, Case{"select NOPE from T_VALUES", false},
          Case{"select ID from T_NOPE", true}, Case{"select from T_VALUES", false}}) {
        SCOPED_TRACE(c.sql);
        m_query.setSql(c.sql);
        try {
            m_query.open();
        } catch (const DbError&) {
        }
        EXPECT_EQ(m_query.namedMissingObject(), c.missing);
    }
}

TEST_F(OdbcTest, ReadingWhatTheResultDoesNotHoldThrowsAClearError) {
    m_query.setSql("select ID from T_VALUES");
    m_query.open();
    try {
        m_query.asInt("FLD_NOPE");
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("FLD_NOPE"), std::string::npos) << e.what();
    }
    EXPECT_EQ(m_query.fieldIndex("FLD_NOPE"), -1);
    EXPECT_THROW(m_query.asString(1), DbError);

    m_query.close();
    EXPECT_TRUE(m_query.eof());
    EXPECT_EQ(m_query.recordCount(), 0);
    EXPECT_THROW(m_query.asInt("ID"), DbError);
    EXPECT_THROW(m_query.asVariant(0), DbError);
    EXPECT_THROW(m_query.firstAsInt(), DbError);
}

TEST_F(OdbcTest, RefusedStatementThrowsTheDriversTextAndLeavesTheQueryClosed) {
    m_query.setSql("select FLD_NOPE from T_VALUES");
    try {
        m_query.open();
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("FLD_NOPE"), std::string::npos) << e.what();
        EXPECT_FALSE(e.sqlState().empty());
    }
    EXPECT_FALSE(m_query.active());
    EXPECT_TRUE(m_query.eof());
    EXPECT_TRUE(m_connection.connected());

    m_query.setSql("select ID from T_VALUES");
    m_query.open();  // the connection is still usable
    EXPECT_EQ(m_query.recordCount(), 3);
}

// A SQL Server installed in Chinese answers in Chinese. The message, longer
// than a diagnostic's first reading takes and holding characters outside the
// Basic Multilingual Plane, reads exactly as the server sent it.
TEST_F(OdbcTest, ChineseServerMessageReadsAsSent) {
    std::string message =
        "事务(进程 ID 52)与另一个进程被死锁在 锁 "
        "资源上，并且已被选作死锁牺牲品。请重新运行该事务。";
    for (int i = 0; i < 100; ++i) message += "「🎮玩家」";  // 500 UTF-16 units more
    testsupport::StandinOptions options{s_dataDir};
    options.faults = {"error:0:T_VALUES"};
    options.faultMessage = message;
    testsupport::Standin chinese(options);
    DbConnection connection;
    connection.setTarget({chinese.host(), chinese.portText(), "Fixture", "sa", kPassword});
    ASSERT_TRUE(connection.open()) << connection.lastError();
    DbQuery query;
    query.setConnection(&connection);
    query.setSql("select ID from T_VALUES");

    const std::string shown = "[FreeTDS][SQL Server]" + message;
    try {
        query.open();
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_EQ(e.what(), shown);
        EXPECT_EQ(e.sqlState().size(), 5u) << e.sqlState();
        EXPECT_EQ(e.nativeError(), 1205);
    }
    EXPECT_EQ(connection.lastError(), shown);
}

struct Utf8Case {
    const char* bytes;
    bool valid;
};

class OdbcUtf8Test : public OdbcTest, public ::testing::WithParamInterface<Utf8Case> {};

// Statement text is strict UTF-8. Read leniently, the overlong forms C0 A7 and
// E0 80 A7 would reach the server as a quote that the quote doubling of a
// literal never saw. Text at the edges of each form still goes through whole.
TEST_P(OdbcUtf8Test, InvalidTextIsRefusedUnsentAndValidTextRoundTrips) {
    const std::string text = GetParam().bytes;
    s_standin->clearLog();
    m_query.setSql("select N'" + text + "' as X");
    if (GetParam().valid) {
        m_query.open();
        EXPECT_EQ(m_query.asString("X"), text);
        return;
    }
    try {
        m_query.open();
        FAIL() << "sent";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("UTF-8"), std::string::npos) << e.what();
    }
    EXPECT_EQ(s_standin->loggedBatches(), std::vector<std::string>{});
    EXPECT_TRUE(m_connection.connected());
}

INSTANTIATE_TEST_SUITE_P(
    Forms, OdbcUtf8Test,
    ::testing::Values(Utf8Case{"\xC0\xA7", false},              // overlong quote, two bytes
                      Utf8Case{"\xE0\x80\xA7", false},          // overlong quote, three bytes
                      Utf8Case{"\xF0\x80\x80\xA7", false},      // overlong quote, four bytes
                      Utf8Case{"\xED\xA0\x80", false},          // high surrogate
                      Utf8Case{"\xED\xBF\xBF", false},          // low surrogate
                      Utf8Case{"\xF4\x90\x80\x80", false},      // above U+10FFFF
                      Utf8Case{"\xF8\x88\x80\x80\x80", false},  // five-byte form
                      Utf8Case{"a\xE4\xB8", false},             // truncated at the end
                      Utf8Case{"\xE4\xB8'", false},             // truncated before a quote
                      Utf8Case{"\xA7", false},                  // stray continuation byte
                      Utf8Case{"\xFF", false},                  // a byte UTF-8 never uses
                      Utf8Case{"\xDF\xBF\xEF\xBF\xBF\xED\x9F\xBF\xEE\x80\x80", true},
                      Utf8Case{"\xF4\x8F\xBF\xBF\xF0\x90\x80\x80", true}));

TEST_F(OdbcTest, OpeningWithoutAnOpenConnectionThrows) {
    m_connection.close();
    m_query.setSql("select ID from T_VALUES");
    EXPECT_THROW(m_query.open(), DbError);
    EXPECT_FALSE(m_query.active());
    DbQuery unbound;
    unbound.setSql("select 1");
    EXPECT_THROW(unbound.open(), DbError);
}

TEST_F(OdbcTest, ServerGoneClosesTheConnection) {
    testsupport::Standin own(testsupport::StandinOptions{s_dataDir});
    DbConnection connection;
    connection.setTarget({own.host(), own.portText(), "Fixture", "sa", kPassword});
    ASSERT_TRUE(connection.open()) << connection.lastError();
    own.kill();
    DbQuery query;
    query.setConnection(&connection);
    query.setSql("select ID from T_VALUES");
    EXPECT_THROW(query.open(), DbError);
    EXPECT_FALSE(connection.connected());
}

// Accepts TCP connections and never answers, like a server that hangs: a
// login to it waits for its time-out unless the peer closes.
class SilentServer {
public:
    SilentServer() {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_listener, 4) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer() {
        closeClient();
        close(m_listener);
    }
    std::string portText() const { return std::to_string(m_port); }
    // Waits until a client has connected; false after a generous wait.
    bool acceptClient() {
        pollfd p{m_listener, POLLIN, 0};
        if (poll(&p, 1, 60'000) != 1) return false;
        m_client = accept(m_listener, nullptr, nullptr);
        return m_client >= 0;
    }
    void closeClient() {
        if (m_client >= 0) close(m_client);
        m_client = -1;
    }

private:
    int m_listener = -1;
    int m_client = -1;
    int m_port = 0;
};

// The main thread's login to a server that does not answer is still pending
// while a worker logs in elsewhere and reads a result: the silent server lets
// the login fail only after the worker has finished.
TEST_F(OdbcTest, PendingLoginDoesNotHoldUpAnotherThread) {
    SilentServer silent;
    std::atomic<bool> loginReturned{false};
    bool workerDoneFirst = false;
    int rowsRead = 0;
    std::thread worker([&] {
        if (!silent.acceptClient()) return;
        DbConnection connection;
        connection.setTarget(target());
        DbQuery query;
        query.setConnection(&connection);
        if (connection.open()) {
            query.setSql("select ID from T_VALUES");
            query.open();
            for (; !query.eof(); query.next()) ++rowsRead;
        }
        workerDoneFirst = !loginReturned;
        silent.closeClient();
    });
    DbConnection stalled;
    stalled.setTarget({"127.0.0.1", silent.portText(), "master", "sa", kPassword});
    EXPECT_FALSE(stalled.open());
    loginReturned = true;
    worker.join();
    EXPECT_EQ(rowsRead, 3);
    EXPECT_TRUE(workerDoneFirst);
}

}  // namespace
