// The forward-only streaming cursor of DbQuery against the stand-in: rows and
// counts across block boundaries, closing in the middle of a result, and a
// server that dies while a result is being streamed.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/odbc/DbConnection.h"
#include "platform/odbc/DbError.h"
#include "platform/odbc/DbQuery.h"
#include "support/Standin.h"

namespace {

using db::Cursor;
using db::DbConnection;
using db::DbError;
using db::DbQuery;

constexpr int kRows = 2500;  // more than two blocks of 1024

// Row i has NAME 'n<i>' and a 400-byte BLOB: the two hex digits of i % 256,
// repeated.
const std::string kFixture =
    "create table T_ROWS (ID int, NAME nvarchar(30), BLOB varbinary(400));"
    "with recursive k(i) as (select 1 union all select i + 1 from k where i < " +
    std::to_string(kRows) +
    ") insert into T_ROWS select i, 'n' || i, "
    "cast(replace(hex(zeroblob(200)), '00', printf('%02X', i % 256)) as blob) from k;";

std::string HexDigits(int id) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", id % 256);
    return text;
}

const std::string kPassword = "Korvane#1";

class StreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dataDir = new std::string(testsupport::makeTempDir());
        testsupport::createDatabase(*s_dataDir, "Rows", kFixture);
        s_standin = new testsupport::Standin(testsupport::StandinOptions{*s_dataDir});
    }
    static void TearDownTestSuite() {
        delete s_standin;
        delete s_dataDir;
    }

    static void Connect(DbConnection& connection, const testsupport::Standin& standin) {
        connection.setTarget({standin.host(), standin.portText(), "Rows", "sa", kPassword});
        ASSERT_TRUE(connection.open()) << connection.lastError();
    }

    void SetUp() override {
        Connect(m_connection, *s_standin);
        m_query.setConnection(&m_connection);
        m_query.setCursor(Cursor::ForwardOnly);
    }

    void OpenRows(int count) {
        m_query.setSql("select ID, NAME, BLOB from T_ROWS where ID <= " + std::to_string(count) +
                       " order by ID");
        m_query.open();
    }

    static std::string* s_dataDir;
    static testsupport::Standin* s_standin;
    DbConnection m_connection;
    DbQuery m_query;
};

std::string* StreamTest::s_dataDir = nullptr;
testsupport::Standin* StreamTest::s_standin = nullptr;

class StreamRows : public StreamTest, public ::testing::WithParamInterface<int> {};

TEST_P(StreamRows, ReadsEveryRowInOrderAndCountsThemAtTheEnd) {
    const int count = GetParam();
    OpenRows(count);
    int id = 0;
    while (!m_query.eof()) {
        ++id;
        ASSERT_EQ(m_query.asInt(0), id);
        ASSERT_EQ(m_query.asString("NAME"), "n" + std::to_string(id));
        const auto blob = m_query.bytesView(2);
        ASSERT_TRUE(blob);
        ASSERT_EQ(blob->size(), 400u);
        ASSERT_EQ(std::string(blob->begin(), blob->begin() + 2), HexDigits(id));
        ASSERT_EQ(std::string(blob->end() - 2, blob->end()), HexDigits(id));
        // The count covers the blocks so far; a full last block is known as
        // the last only when the next fetch finds nothing more.
        ASSERT_LE(m_query.recordCount(), count);
        ASSERT_GE(m_query.recordCount(), id);
        if (m_query.recordCount() < count) {
            ASSERT_FALSE(m_query.allFetched());
        }
        m_query.next();
    }
    EXPECT_EQ(id, count);
    EXPECT_TRUE(m_query.allFetched());
    EXPECT_EQ(m_query.recordCount(), count);
    m_query.next();  // no effect at the end
    EXPECT_TRUE(m_query.eof());
    EXPECT_TRUE(db::isNull(m_query.asVariant(0)));  // NULL past the last row
}

INSTANTIATE_TEST_SUITE_P(BlockBoundaries, StreamRows,
                         ::testing::Values(0, 1, 1023, 1024, 1025, 2048, kRows));

TEST_F(StreamTest, GoesOnlyForward) {
    OpenRows(kRows);
    EXPECT_FALSE(m_query.allFetched());
    EXPECT_EQ(m_query.recordCount(), 1024);
    m_query.next();
    m_query.first();  // still in the first block
    EXPECT_EQ(m_query.asInt(0), 1);
    for (int i = 0; i < 1024; ++i) m_query.next();
    EXPECT_EQ(m_query.asInt(0), 1025);
    EXPECT_THROW(m_query.first(), DbError);
}

TEST_F(StreamTest, ClosingMidResultFreesTheConnection) {
    for (const bool bySetSql : {false, true}) {
        SCOPED_TRACE(bySetSql ? "setSql" : "close");
        OpenRows(kRows);
        for (int i = 0; i < 1500; ++i) m_query.next();
        ASSERT_FALSE(m_query.allFetched());
        if (bySetSql)
            m_query.setSql("select count(*) from T_ROWS");
        else
            m_query.close();
        EXPECT_FALSE(m_query.active());
        EXPECT_TRUE(m_query.eof());
        EXPECT_EQ(m_query.recordCount(), 0);

        // Another statement on the same connection, each kind of cursor.
        DbQuery other;
        other.setConnection(&m_connection);
        other.setSql("select count(*) from T_ROWS");
        other.open();
        EXPECT_EQ(other.firstAsInt(), kRows);
        OpenRows(3);
        EXPECT_EQ(m_query.asInt(0), 1);
        m_query.close();
    }
}

TEST_F(StreamTest, ClientSideCursorStaysTheDefaultAndHoldsTheWholeResult) {
    DbQuery query;
    query.setConnection(&m_connection);
    EXPECT_EQ(query.cursor(), Cursor::ClientSide);
    query.setSql("select ID from T_ROWS order by ID");
    query.open();
    EXPECT_TRUE(query.allFetched());
    EXPECT_EQ(query.recordCount(), kRows);
    for (int i = 0; i < 2000; ++i) query.next();
    query.first();
    EXPECT_EQ(query.asInt(0), 1);
}

TEST_F(StreamTest, ServerKilledMidResultEndsWithAnErrorAndAClosedQuery) {
    // Slow rows, so the server dies after the first block and before the end.
    testsupport::Standin slow(testsupport::StandinOptions{*s_dataDir, {{"sa", kPassword}}, 300});
    DbConnection connection;
    Connect(connection, slow);
    DbQuery query;
    query.setConnection(&connection);
    query.setCursor(Cursor::ForwardOnly);
    query.setSql("select ID, NAME, BLOB from T_ROWS order by ID");
    query.open();
    ASSERT_FALSE(query.allFetched());
    slow.kill();

    int read = 0;
    EXPECT_THROW(
        for (; !query.eof(); query.next()) {
            ASSERT_EQ(query.asInt(0), read + 1);
            ++read;
        },
        DbError);
    EXPECT_GE(read, 1024);
    EXPECT_LT(read, kRows);
    EXPECT_FALSE(query.active());
    EXPECT_TRUE(query.eof());
    EXPECT_FALSE(connection.connected());
}

}  // namespace
