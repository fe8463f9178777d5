// The SQL Server stand-in seen through the ODBC API and the FreeTDS driver, as
// the program sees it: types, NULLs, Chinese text, errors, cancel and big results.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/Standin.h"

using testsupport::Standin;
using testsupport::StandinOptions;

namespace {

constexpr const char* kPassword = "Korvane#1";

// One diagnostic record: the server's native error number and the message text. The SQLSTATE is
// read but not kept.
struct OdbcError {
    SQLINTEGER native = 0;
    std::string text;
};

// Minimal RAII over one environment, connection and statement.
class Odbc {
public:
    // The ODBC version must be set on the environment before a connection handle is allocated from
    // it, so these three calls keep this order. Their return codes are not checked.
    Odbc() {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    }
    // Handles are released in reverse order of creation: statement, then the session, then the
    // connection and environment handles. SQLDisconnect runs only after a connect that succeeded.
    ~Odbc() {
        if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        if (connected_) SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    // Copies are refused because two objects would free the same handles twice.
    Odbc(const Odbc&) = delete;
    Odbc& operator=(const Odbc&) = delete;

    bool connect(const Standin& server, const std::string& database, const std::string& user = "sa",
                 const std::string& password = kPassword) {
        // TDS_Version=7.4 and ClientCharset=UTF-8 make the FreeTDS driver convert server text to
        // UTF-8, so column() returns UTF-8 bytes for varchar and nvarchar alike.
        const std::string text = "DRIVER={FreeTDS};SERVER=" + server.host() +
                                 ";PORT=" + server.portText() + ";DATABASE=" + database +
                                 ";UID=" + user + ";PWD=" + password +
                                 ";TDS_Version=7.4;ClientCharset=UTF-8";
        // SQLDriverConnect writes the completed connection string here. SQL_DRIVER_NOPROMPT means
        // a missing or wrong attribute fails the call instead of opening a dialog.
        SQLCHAR out[1024];
        SQLSMALLINT outLength = 0;
        const SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, sqlText(text), SQL_NTS, out,
                                              sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
        // connected_ gates SQLDisconnect in the destructor. On failure the diagnostics sit on the
        // connection handle, not on a statement.
        connected_ = SQL_SUCCEEDED(rc);
        if (!connected_) lastErrors_ = errors(SQL_HANDLE_DBC, dbc_);
        return connected_;
    }

    // Runs the statement; false with lastErrors() filled when it fails.
    bool execute(const std::string& sql) {
        // Only one statement handle exists at a time, so freeing it drops any unread rows of the
        // previous result before the new batch is sent.
        if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
        const SQLRETURN rc = SQLExecDirect(stmt_, sqlText(sql), SQL_NTS);
        // SQL_NO_DATA is accepted as success, since a batch may run without producing a result
        // set.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            lastErrors_ = errors(SQL_HANDLE_STMT, stmt_);
            return false;
        }
        return true;
    }
    // Returns false both at the end of the rows and on an error. Only SQL_ERROR refreshes
    // lastErrors_.
    bool fetch() {
        const SQLRETURN rc = SQLFetch(stmt_);
        if (rc == SQL_ERROR) lastErrors_ = errors(SQL_HANDLE_STMT, stmt_);
        return SQL_SUCCEEDED(rc);
    }
    // A column of the current row as bytes (text comes as UTF-8); nullopt for NULL.
    std::optional<std::string> column(int index, SQLSMALLINT cType = SQL_C_CHAR) {
        // Reads the value in pieces. SQLGetData returns SQL_SUCCESS_WITH_INFO while more remains
        // and SQL_SUCCESS on the last piece, so the loop appends until one of those ends it.
        std::string value;
        std::array<char, 4096> buffer{};
        while (true) {
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(index), cType,
                                            buffer.data(), buffer.size(), &indicator);
            // A further call after the last piece returns SQL_NO_DATA, which ends the loop with
            // what was gathered.
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) {
                // The failure is recorded in the running test, and nullopt is returned so the
                // caller goes on as if the value were NULL.
                ADD_FAILURE() << "SQLGetData failed: " << errors(SQL_HANDLE_STMT, stmt_).at(0).text;
                return std::nullopt;
            }
            // A NULL shows on the first call, before anything is appended.
            if (indicator == SQL_NULL_DATA) return std::nullopt;
            // For SQL_C_CHAR the driver spends the buffer's last byte on a NUL, so at most 4095
            // data bytes arrive per call. Binary data may use all 4096.
            const std::size_t terminator = cType == SQL_C_CHAR ? 1 : 0;
            // indicator is the length still to come. Text of 5000 bytes is 5000 ≥ 4096 on the
            // first call, so 4095 bytes are taken, then 905 on the second call. With SQL_NO_TOTAL
            // the buffer is assumed full.
            const std::size_t chunk =
                (indicator == SQL_NO_TOTAL ||
                 static_cast<std::size_t>(indicator) >= buffer.size() - terminator + 1)
                    ? buffer.size() - terminator
                    : static_cast<std::size_t>(indicator);
            value.append(buffer.data(), chunk);
            if (rc == SQL_SUCCESS) break;
        }
        return value;
    }
    // Only the SQL type is returned; name, size, digits and nullability are discarded. If the call
    // fails the result stays 0.
    SQLSMALLINT columnType(int index) {
        SQLCHAR name[256];
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeCol(stmt_, static_cast<SQLUSMALLINT>(index), name, sizeof name, &nameLength,
                       &type, &size, &digits, &nullable);
        return type;
    }
    // Yields 0 when there is no result set.
    SQLSMALLINT columnCount() {
        SQLSMALLINT count = 0;
        SQLNumResultCols(stmt_, &count);
        return count;
    }
    // Every row, cells as text joined with '|', rows with ';'; NULL shows as "NULL".
    std::string allRows() {
        std::string out;
        const int columns = columnCount();
        while (fetch()) {
            if (!out.empty()) out += ';';
            for (int c = 1; c <= columns; ++c) {
                if (c > 1) out += '|';
                out += column(c).value_or("NULL");
            }
        }
        return out;
    }
    std::string query(const std::string& sql) {
        // A refused statement turns into text such as "error 208", so table-driven tests can
        // compare it like rows. at(0) cannot throw because errors() never returns an empty list.
        if (!execute(sql)) return "error " + std::to_string(lastErrors_.at(0).native);
        return allRows();
    }
    // Cancels the current statement. The handle stays allocated, so the next execute() frees and
    // replaces it.
    bool cancel() { return SQL_SUCCEEDED(SQLCancel(stmt_)); }
    const std::vector<OdbcError>& lastErrors() const { return lastErrors_; }

private:
    // The ODBC signatures take non-const pointers; these strings are input only and are never
    // written through.
    static SQLCHAR* sqlText(const std::string& s) {
        return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
    }
    // Collects records 1, 2, … until SQLGetDiagRec stops succeeding past the last one. Each
    // message is cut to fit the 1024-byte buffer.
    static std::vector<OdbcError> errors(SQLSMALLINT type, SQLHANDLE handle) {
        std::vector<OdbcError> list;
        for (SQLSMALLINT i = 1;; ++i) {
            SQLCHAR state[6], text[1024];
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            if (!SQL_SUCCEEDED(
                    SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &length)))
                break;
            list.push_back({native, reinterpret_cast<char*>(text)});
        }
        // The placeholder record keeps lastErrors().at(0) valid even when the driver left no
        // diagnostics.
        if (list.empty()) list.push_back({0, "no diagnostics"});
        return list;
    }

    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    // Stays null until the first execute(), which is why the destructor and execute() test it.
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    bool connected_ = false;
    // Left in place by later successful calls, so it describes the most recent failure only.
    std::vector<OdbcError> lastErrors_;
};

// 100 int32 slots, five set and the rest zero, including both int32 extremes. kMoneyHex spells
// these values little-endian: 123456789 is 15cd5b07, and 100000000 at slot 99 is 00e1f505 after 95
// zero slots (760 hex zeros).
std::array<std::int32_t, 100> sampleMoney() {
    std::array<std::int32_t, 100> values{};
    values[0] = 123456789;
    values[1] = -1;
    values[2] = 2147483647;
    values[3] = -2147483647 - 1;
    values[99] = 100000000;
    return values;
}

// A game database small enough to know every row, plus an empty one.
std::string fixtureDir() {
    // The static local builds the databases once per process. Both the suite fixture and the paced
    // tests share the directory, and C++ guarantees single initialisation.
    static const std::string dir = [] {
        const std::string d = testsupport::makeTempDir();
        // The same blob literal fills FLD_MONEY of character 1 and vb of the first Types row.
        const std::string money = testsupport::blobLiteral(testsupport::moneyBlob(sampleMoney()));
        testsupport::createDatabase(d, "Game01",
                                    R"(
create table TBL_CHARACTER (FLD_ID int, FLD_CHARACTER nvarchar(30), FLD_ACCOUNT varchar(20),
  FLD_USERID varchar(20), FLD_SEX tinyint, FLD_JOB tinyint, FLD_LEVEL int, FLD_MONEY varbinary(400));
insert into TBL_CHARACTER values (1, '张三', 'acc1', 'U1', 0, 1, 50, )" +
                                        money + R"();
insert into TBL_CHARACTER values (2, 'a''b侠', 'acc''2', 'a''b', 1, 2, 60, NULL);
insert into TBL_CHARACTER values (3, '李四𠀀', 'acc3', 'U3', 0, 0, 70, X'0102');
create table TBL_ITEM_BAG (FLD_USERID varchar(20), FLD_INDEX int, FLD_MAKEINDEX int,
  FLD_OVERLAP smallint, FLD_DURA int, FLD_DURAMAX int, FLD_BTVALUE varbinary(20), FLD_AddVale varbinary(20));
insert into TBL_ITEM_BAG values ('U1', 123, 1001, 0, 10, 30, X'0A0003', NULL);
insert into TBL_ITEM_BAG values ('U1', 123, 1002, 5, NULL, 30, NULL, X'00FE');
insert into TBL_ITEM_BAG values ('U3', 123, 1003, 0, 1, 1, NULL, NULL);
insert into TBL_ITEM_BAG values ('U3', 7, 1004, 0, 1, 1, NULL, NULL);
create table TBL_VAR (FLD_USERID varchar(20), FLD_VAR_NAME varchar(30), FLD_VAR_VALUE nvarchar(50),
  FLD_TYPE tinyint, tUpdateTime datetime);
insert into TBL_VAR values ('U1', 'ab1', '一', 0, '2024-02-29 13:45:10.000');
insert into TBL_VAR values ('U1', 'xAB', '二', 1, NULL);
insert into TBL_VAR values ('U1', 'cd', '三', 2, '2023-01-01 00:00:00');
create table TBL_HERO (FLD_HEROMASTERUSERID varchar(20), FLD_USERID varchar(20),
  FLD_CHARACTER nvarchar(30), FLD_JOB tinyint, FLD_LEVEL int);
insert into TBL_HERO values ('U1', 'H1', '英雄', 4, 30);
)");
        // Empty holds no game tables, so sysobjects lookups run from it see none of Game01's
        // tables.
        testsupport::createDatabase(d, "Empty", "create table T (a int);");
        // Big's payload is the row number zero-padded to 450 digits. Words mixes case, wildcard
        // characters, a bracket, a trailing blank and a NULL for the LIKE cases.
        testsupport::createDatabase(d, "Types", R"(
create table T (ti tinyint, si smallint, i int, bi bigint, b bit, vc varchar(30), nv nvarchar(30),
  vb varbinary(400), dt datetime);
insert into T values (255, -32768, -2147483648, 9223372036854775807, 1, '中文丂GBK', '中文𠀀Ω',
  )" + money + R"(, '2024-02-29 13:45:10.000');
insert into T values (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
create table Big (n int, payload varchar(450));
with recursive c(n) as (select 1 union all select n + 1 from c where n < 20000)
  insert into Big select n, printf('%0450d', n) from c;
create table Words (s nvarchar(30));
insert into Words values ('abc'), ('ABD'), ('a_c'), ('a%c'), ('x[y'), ('中文'), ('ab '), (NULL);
)");
        return d;
    }();
    return dir;
}

class StandinOdbcTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<Standin>(StandinOptions{fixtureDir()});
    }
    static void TearDownTestSuite() { server_.reset(); }
    static std::unique_ptr<Standin> server_;
};
std::unique_ptr<Standin> StandinOdbcTest::server_;

TEST_F(StandinOdbcTest, EveryTypeAndNullArrivesAsSent) {
    Odbc odbc;
    ASSERT_TRUE(odbc.connect(*server_, "Types"));
    ASSERT_TRUE(odbc.execute("select * from dbo.T"));
    // Column types in declaration order. Under ODBC 3, datetime reports as SQL_TYPE_TIMESTAMP.
    const std::vector<SQLSMALLINT> types = {SQL_TINYINT,  SQL_SMALLINT,  SQL_INTEGER,
                                            SQL_BIGINT,   SQL_BIT,       SQL_VARCHAR,
                                            SQL_WVARCHAR, SQL_VARBINARY, SQL_TYPE_TIMESTAMP};
    for (std::size_t c = 0; c < types.size(); ++c)
        EXPECT_EQ(odbc.columnType(static_cast<int>(c + 1)), types[c]) << "column " << c + 1;

    ASSERT_TRUE(odbc.fetch());
    EXPECT_EQ(odbc.column(1), "255");
    EXPECT_EQ(odbc.column(2), "-32768");
    EXPECT_EQ(odbc.column(3), "-2147483648");
    EXPECT_EQ(odbc.column(4), "9223372036854775807");
    EXPECT_EQ(odbc.column(5), "1");
    EXPECT_EQ(odbc.column(6), "中文丂GBK");
    EXPECT_EQ(odbc.column(7), "中文𠀀Ω");
    const auto money = testsupport::moneyBlob(sampleMoney());
    // SQL_C_BINARY returns the raw bytes. Read as SQL_C_CHAR, the same column would arrive as hex
    // text, as kMoneyHex shows.
    EXPECT_EQ(odbc.column(8, SQL_C_BINARY), std::string(money.begin(), money.end()));
    EXPECT_EQ(odbc.column(9), "2024-02-29 13:45:10.000");

    ASSERT_TRUE(odbc.fetch());
    // The second row is NULL in every column, and no third row follows.
    for (int c = 1; c <= 9; ++c) EXPECT_EQ(odbc.column(c), std::nullopt) << "column " << c;
    EXPECT_FALSE(odbc.fetch());
}

struct StatementCase {
    const char* name;
    const char* database;
    const char* sql;
    // Expected result in allRows() form: cells joined by '|', rows by ';'.
    std::string rows;
};

class StandinStatementTest : public StandinOdbcTest,
                             public ::testing::WithParamInterface<StatementCase> {};

// sampleMoney() as the driver shows a binary column in text.
const std::string kMoneyHex =
    "15cd5b07ffffffffffffff7f00000080" + std::string(760, '0') + "00e1f505";

// The statements the program sends, verbatim, blanks included.
const StatementCase kStatements[] = {
    {"DatabaseList", "master", "select Name from master..SysDatabases order by Name ",
     "Empty;Game01;master;Types"},
    {"TableExists", "Game01",
     "select Count(*) from dbo.sysobjects where id = object_id('Game01.dbo.TBL_HERO') ", "1"},
    {"TableMissing", "Game01",
     "select Count(*) from dbo.sysobjects where id = object_id('Game01.dbo.TBL_HERO_BAG') ", "0"},
    {"TableExistsTwoPartBracketed", "Game01",
     "select Count(*) from dbo.sysobjects where id = object_id('[dbo].[TBL_HERO]') ", "1"},
    // sysobjects lists the current database only, as on SQL Server.
    {"TableOfOtherDatabaseNotInThisCatalogue", "Empty",
     "select Count(*) from dbo.sysobjects where id = object_id('Game01.dbo.TBL_HERO') ", "0"},
    {"CountUserIds", "Game01", "select Count(FLD_USERID) from dbo.TBL_CHARACTER", "3"},
    {"FirstPage", "Game01",
     "select top 50 FLD_ID, FLD_CHARACTER, FLD_ACCOUNT, FLD_USERID, FLD_SEX, FLD_JOB, FLD_LEVEL, "
     "FLD_MONEY from dbo.TBL_CHARACTER ",
     "1|张三|acc1|U1|0|1|50|" + kMoneyHex +
         ";2|a'b侠|acc'2|a'b|1|2|60|NULL;3|李四𠀀|acc3|U3|0|0|70|0102"},
    {"SearchWithQuote", "Game01",
     "select top 50 FLD_ID, FLD_CHARACTER from dbo.TBL_CHARACTER where FLD_CHARACTER like "
     "'%a''b%' or FLD_USERID='a''b' ",
     "2|a'b侠"},
    {"SearchByUserIdIgnoresCase", "Game01",
     "select FLD_ID from dbo.TBL_CHARACTER where FLD_CHARACTER like '%u1%' or FLD_USERID='u1' ",
     "1"},
    {"LoadByUserId", "Game01",
     "select FLD_ID, FLD_CHARACTER, FLD_ACCOUNT, FLD_USERID, FLD_SEX, FLD_JOB, FLD_LEVEL, "
     "FLD_MONEY "
     "from dbo.TBL_CHARACTER where FLD_USERID='U3' ",
     "3|李四𠀀|acc3|U3|0|0|70|0102"},
    {"MoneyWithoutSchema", "Game01", "select FLD_MONEY from TBL_CHARACTER ",
     kMoneyHex + ";NULL;0102"},
    {"BagOfUser", "Game01", "select * from dbo.TBL_ITEM_BAG where FLD_USERID='U1' ",
     "U1|123|1001|0|10|30|0a0003|NULL;U1|123|1002|5|NULL|30|NULL|00fe"},
    {"ItemRanking", "Game01",
     "select FLD_USERID, sum(case when FLD_OVERLAP=0 then 1 else FLD_OVERLAP end) as iItemCount  "
     "from dbo.TBL_ITEM_BAG where FLD_INDEX=123 group by FLD_USERID ",
     "U1|6;U3|1"},
    {"VariablesFiltered", "Game01",
     "select * from dbo.TBL_VAR where FLD_USERID='U1' and FLD_VAR_NAME like '%ab%' ",
     "U1|ab1|一|0|2024-02-29 13:45:10.000;U1|xAB|二|1|NULL"},
    {"Hero", "Game01", "select * from dbo.TBL_HERO where FLD_HEROMASTERUSERID='U1' ",
     "U1|H1|英雄|4|30"},
    {"ThreePartName", "Empty", "select FLD_ID from Game01.dbo.TBL_CHARACTER where FLD_ID=2 ", "2"},
};

TEST_P(StandinStatementTest, AnswersAsSqlServer) {
    const StatementCase& c = GetParam();
    Odbc odbc;
    // A fresh connection per case, opened on the case's own database, so no current-database
    // change carries over between cases.
    ASSERT_TRUE(odbc.connect(*server_, c.database)) << odbc.lastErrors().at(0).text;
    EXPECT_EQ(odbc.query(c.sql), c.rows);
}

// The case name becomes the test name, so names must be unique and use only characters gtest
// accepts.
INSTANTIATE_TEST_SUITE_P(Statements, StandinStatementTest, ::testing::ValuesIn(kStatements),
                         [](const auto& info) { return std::string(info.param.name); });

struct LikeCase {
    const char* pattern;
    // Matching values in the query's order by s, joined by ';'.
    const char* matches;
};

class StandinLikeTest : public StandinOdbcTest, public ::testing::WithParamInterface<LikeCase> {};

// '_' matches exactly one character, so a_c also matches a%c and abc. "%C" matches lowercase c
// because comparison ignores case. "ab" alone matches nothing, not even 'ab '. "%" matches every
// row but the NULL.
const LikeCase kLikeCases[] = {
    {"ab%", "ab ;abc;ABD"},
    {"a_c", "a%c;a_c;abc"},
    {"a[_]c", "a_c"},
    {"a[%]c", "a%c"},
    {"[a-b]b%", "ab ;abc;ABD"},
    {"[^a]%", "x[y;中文"},
    {"%[[]%", "x[y"},
    {"中_", "中文"},
    {"%C", "a%c;a_c;abc"},
    {"ab", ""},
    {"%", "a%c;a_c;ab ;abc;ABD;x[y;中文"},
};

TEST_P(StandinLikeTest, MatchesAsSqlServer) {
    Odbc odbc;
    ASSERT_TRUE(odbc.connect(*server_, "Types"));
    // The pattern is pasted inside N'...'; none of the patterns holds a quote.
    EXPECT_EQ(odbc.query(std::string("select s from dbo.Words where s like N'") +
                         GetParam().pattern + "' order by s"),
              GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Patterns, StandinLikeTest, ::testing::ValuesIn(kLikeCases));

struct ErrorCase {
    const char* name;
    const char* sql;
    SQLINTEGER native;
    // A substring of the first diagnostic's message, not the whole text.
    const char* text;
};

class StandinErrorTest : public StandinOdbcTest, public ::testing::WithParamInterface<ErrorCase> {};

// A delete is refused as a syntax error (102). A table under another schema is refused as a
// missing object (208), like a table that does not exist.
const ErrorCase kErrors[] = {
    {"MissingTable", "select * from dbo.TBL_NOPE where FLD_USERID='U1' ", 208,
     "Invalid object name 'dbo.TBL_NOPE'."},
    {"MissingColumn", "select * from dbo.TBL_VAR where FLD_NOPE='x' ", 207,
     "Invalid column name 'FLD_NOPE'."},
    {"NotASelect", "delete from dbo.TBL_CHARACTER", 102, "Incorrect syntax near 'delete'."},
    {"OtherSchema", "select * from sys.TBL_CHARACTER", 208,
     "Invalid object name 'sys.TBL_CHARACTER'."},
};

TEST_P(StandinErrorTest, RefusesWithSqlServerErrorAndStaysUsable) {
    Odbc odbc;
    ASSERT_TRUE(odbc.connect(*server_, "Game01"));
    EXPECT_FALSE(odbc.execute(GetParam().sql));
    EXPECT_EQ(odbc.lastErrors().at(0).native, GetParam().native);
    EXPECT_NE(odbc.lastErrors().at(0).text.find(GetParam().text), std::string::npos)
        << odbc.lastErrors().at(0).text;
    // The same connection still answers after the refusal.
    EXPECT_EQ(odbc.query("select Count(*) from dbo.TBL_CHARACTER"), "3");
}

INSTANTIATE_TEST_SUITE_P(Errors, StandinErrorTest, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

struct LoginCase {
    const char* name;
    const char* database;
    const char* user;
    const char* password;
    SQLINTEGER native;
    const char* text;
};

class StandinLoginTest : public StandinOdbcTest, public ::testing::WithParamInterface<LoginCase> {};

const LoginCase kLogins[] = {
    {"WrongPassword", "Game01", "sa", "wrong", 18456, "Login failed for user 'sa'."},
    {"UnknownUser", "Game01", "nobody", kPassword, 18456, "Login failed for user 'nobody'."},
    {"MissingDatabase", "Game99", "sa", kPassword, 4060, "Cannot open database \"Game99\""},
};

TEST_P(StandinLoginTest, IsRefused) {
    Odbc odbc;
    EXPECT_FALSE(odbc.connect(*server_, GetParam().database, GetParam().user, GetParam().password));
    bool found = false;
    // Any record may carry the match, not only the first, so all diagnostics are searched.
    for (const auto& e : odbc.lastErrors())
        found = found || (e.native == GetParam().native &&
                          e.text.find(GetParam().text) != std::string::npos);
    EXPECT_TRUE(found) << odbc.lastErrors().at(0).native << " " << odbc.lastErrors().at(0).text;
}

INSTANTIATE_TEST_SUITE_P(Logins, StandinLoginTest, ::testing::ValuesIn(kLogins),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StandinOdbcTest, ResultOfManyPacketsArrivesWhole) {
    Odbc odbc;
    ASSERT_TRUE(odbc.connect(*server_, "Types"));
    ASSERT_TRUE(odbc.execute("select n, payload from dbo.Big"));
    int rows = 0;
    std::string last;
    while (odbc.fetch()) {
        ++rows;
        // substr(440) keeps the last ten of the 450 payload digits. Row 20000 gives "0000020000".
        last = odbc.column(1).value_or("") + "/" + odbc.column(2).value_or("").substr(440);
    }
    EXPECT_EQ(rows, 20000);
    EXPECT_EQ(last, "20000/0000020000");
}

TEST_F(StandinOdbcTest, LogHoldsEachBatchVerbatim) {
    server_->clearLog();
    Odbc odbc;
    ASSERT_TRUE(odbc.connect(*server_, "Game01"));
    odbc.query("select Count(FLD_USERID)\nfrom dbo.TBL_CHARACTER  ");
    const auto batches = server_->loggedBatches();
    ASSERT_FALSE(batches.empty());
    // The newline shows in the log as the two characters backslash and n; trailing blanks are
    // kept.
    EXPECT_EQ(batches.back(), "select Count(FLD_USERID)\\nfrom dbo.TBL_CHARACTER  ");
}

TEST_F(StandinOdbcTest, UseSwitchesTheDatabase) {
    Odbc odbc;
    ASSERT_TRUE(odbc.connect(*server_, "master"));
    // After use, the unqualified TBL_CHARACTER resolves in Game01.
    ASSERT_TRUE(odbc.execute("use [Game01]"));
    EXPECT_EQ(odbc.query("select Count(*) from TBL_CHARACTER"), "3");
}

TEST_F(StandinOdbcTest, ConnectionsRunSideBySide) {
    Odbc first, second;
    ASSERT_TRUE(first.connect(*server_, "Types"));
    ASSERT_TRUE(second.connect(*server_, "Game01"));
    // first's result is left half-read while second runs a whole query on its own connection;
    // first then carries on from row 2.
    ASSERT_TRUE(first.execute("select n from dbo.Big"));
    ASSERT_TRUE(first.fetch());
    EXPECT_EQ(second.query("select FLD_ID from dbo.TBL_CHARACTER where FLD_USERID='U3' "), "3");
    ASSERT_TRUE(first.fetch());
    EXPECT_EQ(first.column(1), "2");
}

TEST(StandinPacedTest, CancelStopsAResultAndKeepsTheConnection) {
    Standin server(StandinOptions{fixtureDir(), {{"sa", kPassword}}, 2000});
    Odbc odbc;
    ASSERT_TRUE(odbc.connect(server, "Types"));
    // 20000 paced rows would take 40 s to arrive; the cancel must end them early.
    ASSERT_TRUE(odbc.execute("select n from dbo.Big"));
    ASSERT_TRUE(odbc.fetch());
    ASSERT_TRUE(odbc.cancel());
    // query() frees the cancelled statement and sends a new batch on the same connection.
    EXPECT_EQ(odbc.query("select Count(*) from dbo.Words"), "8");
}

TEST(StandinPacedTest, KilledServerFailsTheResultAndRestartsOnTheSamePort) {
    Standin server(StandinOptions{fixtureDir(), {{"sa", kPassword}}, 2000});
    const int port = server.port();
    {
        Odbc odbc;
        ASSERT_TRUE(odbc.connect(server, "Types"));
        ASSERT_TRUE(odbc.execute("select n from dbo.Big"));
        ASSERT_TRUE(odbc.fetch());
        // Rows already buffered on the client may still be fetched after the kill. The loop is
        // bounded by the row count, so it ends even if no fetch ever fails.
        server.kill();
        bool failed = false;
        for (int i = 0; i < 20000 && !failed; ++i) failed = !odbc.fetch();
        EXPECT_TRUE(failed);
    }
    // The first Odbc left its scope above, so no session remains from before the restart.
    server.restart();
    EXPECT_EQ(server.port(), port);
    Odbc odbc;
    ASSERT_TRUE(odbc.connect(server, "Types"));
    EXPECT_EQ(odbc.query("select Count(*) from dbo.Words"), "8");
}

}  // namespace
