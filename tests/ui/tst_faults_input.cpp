// Bad input through the windows: search texts and T-variable filters that
// try to end the quoted literal or the statement, 100,000-character texts and
// every Unicode plane; item indexes that are not whole numbers; values at the
// limits of every column the detail window reads; passwords that could break
// a connection string in the add-server dialog's test. What reaches the
// stand-in is checked in its log, and every statement must be a read.
#include <QPushButton>
#include <QScopeGuard>
#include <limits>
#include <memory>

#include "MainfrmFixture.h"
#include "support/StatementAudit.h"
#include "ui/DBConfigfrm.h"
#include "ui/PlayInfofrm.h"

using namespace fixture;

namespace {

// The database that initTestCase opens, and that the scope guard in valueThatCannotBeRead clicks
// back to after each row, so every test starts with Input01 loaded.
const QString kDatabase = QStringLiteral("Input01");
// The search test requires exactly one logged batch to start with this text and then continue with
// the expected WHERE clause. A change to the column list, the schema prefix or the trailing space
// must be made here too.
const std::string kFirstPage =
    "select top 50 FLD_ID, FLD_CHARACTER, FLD_ACCOUNT, FLD_USERID, FLD_SEX, FLD_JOB, FLD_LEVEL, "
    "FLD_MONEY from dbo.TBL_CHARACTER ";

// One character from every plane that holds assigned characters, and the
// private-use planes at the top.
const QString kEveryPlane = QString::fromUtf8(
    "A\xC3\xA9中\xF0\x9D\x84\x9E\xF0\xA0\x80\x80\xF0\xB0\x80\x80\xF3\xA0\x81\x81"
    "\xF3\xB0\x80\x80\xF4\x8F\xBF\xBD");

// Texts a user could type to end the literal early, add a statement, comment
// out the rest or widen a LIKE pattern.
const QStringList kHostileTexts = {
    "O'Brien",
    "x'; select 1 --",
    "'; drop table TBL_CHARACTER; --",
    "a--b",
    "a;b",
    "/* c */ d",
    "[abc]",
    "100%",
    "''''",
    "\\'",
};

// Writes each single quote twice, as a text appears inside a quoted SQL literal: "O'Brien" becomes
// "O''Brien" and "''''" becomes eight quotes. Backslashes pass through unchanged, so "\\'"
// (backslash, quote) becomes a backslash and two quotes. The tests compare logged statements with
// the typed text run through this.
std::string Doubled(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

// The passwords the dialog's test is tried with, each the login of its own user.
const QStringList kPasswords = {"semi;colon", "brace}",   "a=b",
                                "  blanks  ", "中文密码", "a;b}= 中 "};

// Index 0 gives "user0". initTestCase registers kPasswords[i] as the login of UserOf(i), and the
// dialog rows pair them the same way.
QString UserOf(int index) { return QStringLiteral("user%1").arg(index); }

// Fills only the id, name, account and user-id columns. The name and user id are pasted in as
// given, so callers pass finished literals, while the id goes in unquoted as a number.
std::string CharacterRow(const std::string& id, const std::string& name,
                         const std::string& userID) {
    return "insert into TBL_CHARACTER (FLD_ID, FLD_CHARACTER, FLD_ACCOUNT, FLD_USERID) values (" +
           id + ", " + name + ", 'acct', " + userID + ");\n";
}

// Slot 0 holds the int32 maximum and slot 1 the minimum. The other 98 slots stay zero from the
// value-initialising braces.
std::array<std::int32_t, 100> LimitMoney() {
    std::array<std::int32_t, 100> money{};
    money[0] = std::numeric_limits<std::int32_t>::max();
    money[1] = std::numeric_limits<std::int32_t>::min();
    return money;
}

// Returns one script for createDatabase: 60 generated characters, the extra columns and tables the
// detail window reads, then the odd rows. Each statement ends in a semicolon and a newline.
std::string DatabaseSql() {
    std::string sql = GameDatabaseSql(MakeCharacters("Input01-", 60)) +
                      "alter table TBL_CHARACTER add column FLD_PKPOINT int;\n"
                      "alter table TBL_CHARACTER add column FLD_EXP int;\n"
                      "alter table TBL_CHARACTER add column FLD_MAPNAME nvarchar(30);\n"
                      "alter table TBL_CHARACTER add column FLD_CX nvarchar(10);\n"
                      "alter table TBL_CHARACTER add column FLD_CY nvarchar(10);\n"
                      "alter table TBL_CHARACTER add column FLD_SYSVAR varbinary(8000);\n"
                      "alter table TBL_CHARACTER add column FLD_UVAR varbinary(8000);\n"
                      "create table TBL_MAGIC (FLD_USERID nvarchar(40), FLD_MAGICID int, FLD_LEVEL "
                      "int, FLD_CURTRAIN int);\n"
                      "create table TBL_VAR (FLD_USERID nvarchar(40), FLD_VAR_NAME nvarchar(4000), "
                      "FLD_VAR_VALUE nvarchar(100), FLD_TYPE int, tUpdateTime datetime);\n";
    // Every hostile text is a character name and a T variable of "lim-1".
    int id = 1000;
    // The id starts at 1000 and rises by one per text, so the ten hostile rows take ids 1000 to
    // 1009.
    for (const QString& text : kHostileTexts) {
        // The same literal is both name and user id, so a search on either field finds the row.
        // searchTextGoesInQuotedAndAlone relies on this when it expects the text among the shown
        // user ids.
        const std::string literal = Quoted(text.toStdString());
        sql += CharacterRow(std::to_string(id++), literal, literal);
        sql += "insert into TBL_VAR values ('lim-1', " + literal + ", 'v', 1, NULL);\n";
    }
    // The every-plane row takes id 2147483647, the int32 maximum, and uses the text as both name
    // and user id.
    const std::string plane = Quoted(kEveryPlane.toStdString());
    sql += CharacterRow("2147483647", plane, plane);
    // Every column the detail window reads is NULL for "nulls".
    sql += "insert into TBL_CHARACTER (FLD_USERID) values ('nulls');\n";
    sql += "insert into TBL_VAR (FLD_USERID) values ('nulls');\n";
    sql += "insert into TBL_ITEM_BAG (FLD_USERID) values ('nulls');\n";
    sql += "insert into TBL_MAGIC (FLD_USERID) values ('nulls');\n";
    // "lim-1": numbers at the 32-bit limits, outer planes, datetimes at their
    // limits; "lim-0", "lim-399", ...: blobs of a wrong length.
    sql += "insert into TBL_CHARACTER values (-2147483648, " + plane + ", " + plane +
           ", 'lim-1', -2147483648, 2147483647, 2147483647, " +
           testsupport::blobLiteral(testsupport::moneyBlob(LimitMoney())) +
           ", 2147483647, -2147483648, " + plane +
           ", '-2147483648', '2147483647', NULL, NULL);\n"
           "insert into TBL_VAR values ('lim-1', 'first', " +
           plane +
           ", -2147483648, '1753-01-01 00:00:00');\n"
           "insert into TBL_VAR values ('lim-1', 'last', 'v', 2147483647, "
           "'9999-12-31 23:59:59.997');\n"
           "insert into TBL_ITEM_BAG values ('lim-1', 2147483647, -2147483648, 2147483647, "
           "-2147483648, 2147483647, X'', X'');\n";
    // Each size yields one row whose id is the size and whose user id is "lim-" plus the size, for
    // example 399 gives "lim-399". The same run of 0x41 bytes goes into FLD_MONEY, FLD_SYSVAR and
    // FLD_UVAR, and the detail test opens each row.
    for (const int size : {0, 399, 401, 100'000}) {
        const std::string blob = testsupport::blobLiteral(std::vector<std::uint8_t>(size, 0x41));
        sql +=
            "insert into TBL_CHARACTER (FLD_ID, FLD_USERID, FLD_MONEY, FLD_SYSVAR, FLD_UVAR) "
            "values (" +
            std::to_string(size) + ", 'lim-" + std::to_string(size) + "', " + blob + ", " + blob +
            ", " + blob + ");\n";
    }
    return sql;
}

// Five characters each, the odd value in the row named: a level stored as
// text that is no number, one that needs 64 bits (read in 32 it would wrap
// round to 705032704), and a database without the auction table, whose
// characters 1 and 4 hold item 11.
std::vector<std::pair<std::string, std::string>> OddDatabases() {
    // Replaces the first "FLD_LEVEL int" (13 characters) in the generated script with the given
    // type, then appends the update that plants the odd value. If the text is absent, find yields
    // npos and std::string::replace throws std::out_of_range.
    const auto withLevel = [](const char* type, const char* update) {
        std::string sql = GameDatabaseSql(MakeCharacters("Odd-", 5));
        sql.replace(sql.find("FLD_LEVEL int"), 13, std::string("FLD_LEVEL ") + type);
        return sql + update;
    };
    // The expected row counts follow from where the odd value sits. BadLevel01 breaks at row 3, so
    // 2 rows arrive; BigLevel01 breaks at row 2, so 1 arrives. NoAuction01 gives item 11 to two
    // characters, and its auction table is dropped after the script is built.
    return {{"BadLevel01",
             withLevel("varchar(9)", "update TBL_CHARACTER set FLD_LEVEL = 'x' where FLD_ID = 3;")},
            {"BigLevel01", withLevel("bigint",
                                     "update TBL_CHARACTER set FLD_LEVEL = 5000000000 where "
                                     "FLD_ID = 2;")},
            {"NoAuction01", GameDatabaseSql(MakeCharacters("Odd-", 5),
                                            {{"Odd--00001", 11, 0}, {"Odd--00004", 11, 3}}) +
                                "drop table TBL_ITEM_PAIMAI;"}};
}

}  // namespace

class TestFaultsInput : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::Standin> m_standin;
    std::unique_ptr<TfrmMain> m_window;

    std::vector<std::string> Batches() const { return m_standin->loggedBatches(); }

    // The one logged batch that begins with the prefix; empty when there is
    // none or more than one.
    std::string OnlyBatchStartingWith(const std::string& prefix) const {
        // rfind(prefix, 0) can only match at position 0, so it is a starts-with test. A second
        // match sets count to 2, and the empty result then fails the caller just as no match
        // would.
        std::string found;
        int count = 0;
        for (const std::string& batch : Batches()) {
            if (batch.rfind(prefix, 0) == 0) found = batch, ++count;
        }
        return count == 1 ? found : std::string();
    }

    // Reads column 3 of each grid row and skips empty cells, so blank rows add nothing to the
    // list.
    QStringList ShownUserIDs() const {
        QStringList ids;
        for (int row = 0; row < m_window->gridPlay->rowCount(); ++row) {
            if (!Cell(*m_window, row, 3).isEmpty()) ids << Cell(*m_window, row, 3);
        }
        return ids;
    }

    // A detail window of the character, as the grid's double click fills it.
    static std::unique_ptr<TfrmPlayInfo> DetailOf(const std::string& userID) {
        // The window has no parent. A false result from ViewPlayInfo returns null, which the
        // callers' QVERIFY(detail) turns into a failure.
        auto window = std::make_unique<TfrmPlayInfo>(nullptr);
        if (!window->ViewPlayInfo(userID)) return nullptr;
        return window;
    }

private slots:
    void initTestCase() {
        const std::string data = testsupport::makeTempDir();
        testsupport::createDatabase(data, "Input01", DatabaseSql());
        for (const auto& [name, sql] : OddDatabases()) testsupport::createDatabase(data, name, sql);
        testsupport::StandinOptions options{data};
        for (int i = 0; i < kPasswords.size(); ++i)
            options.logins.emplace_back(UserOf(i).toStdString(), kPasswords[i].toStdString());
        m_standin = std::make_unique<testsupport::Standin>(options);
        WriteConfig({{m_standin->host(), m_standin->portText()}});
        m_window = std::make_unique<TfrmMain>();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        DoubleClickNode(*m_window, m_window->tvDB->topLevelItem(0));
        QTreeWidgetItem* database = ChildNamed(m_window->tvDB->topLevelItem(0), kDatabase);
        QVERIFY(database);
        ClickNode(*m_window, database);
        QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(*m_window), 20000);
    }

    void cleanupTestCase() {
        const auto writes = testsupport::NonReadingBatches(Batches());
        QVERIFY2(writes.empty(), writes.empty() ? "" : writes.front().c_str());
        QVERIFY(m_window->close());
        m_window.reset();
        m_standin.reset();
    }

    void init() { m_standin->clearLog(); }

    // Each hostile text expects its own row, because that row's user id is the text itself. The
    // 100,000-character row expects no match.
    void searchTextGoesInQuotedAndAlone_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("found");  // the user id it must find, if any
        for (const QString& text : kHostileTexts) QTest::newRow(qPrintable(text)) << text << text;
        QTest::newRow("every plane") << kEveryPlane << kEveryPlane;
        QTest::newRow("100,000 characters")
            << QString(50'000, u'\'') + QString(50'000, u'中') << QString();
    }
    // Key type 0 is the search whose statement the checks below expect. The 60-second wait allows
    // for the long row.
    void searchTextGoesInQuotedAndAlone() {
        QFETCH(QString, text);
        QFETCH(QString, found);
        m_window->cbbKeyType->setCurrentIndex(0);
        m_window->edtPlay->setText(text);
        m_window->actFindPlay->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(*m_window), 60000);

        // An edit box keeps at most 32767 characters; the rest of a longer
        // paste never reaches the program.
        const std::string literal = Doubled(m_window->edtPlay->text().toStdString());
        const std::string statement = OnlyBatchStartingWith(kFirstPage);
        QVERIFY(!statement.empty());
        // The doubled text appears twice: inside a LIKE pattern with a % on each side, and as an
        // equality on FLD_USERID. For example, "a;b" gives "where FLD_CHARACTER like '%a;b%' or
        // FLD_USERID='a;b'".
        const std::string expected = kFirstPage + "where FLD_CHARACTER like '%" + literal +
                                     "%' or FLD_USERID='" + literal + "'";
        QVERIFY(statement.rfind(expected, 0) == 0);
        // Only spaces may follow the expected clause. Any added statement, comment or ordering
        // makes the test fail.
        QVERIFY(statement.find_first_not_of(' ', expected.size()) == std::string::npos);
        if (!found.isEmpty()) QVERIFY(ShownUserIDs().contains(found));
        QVERIFY(m_window->actFindPlay->isEnabled() && m_window->tvDB->isEnabled());
    }

    // Each row is something other than a plain run of ASCII digits: decimals, exponents, hex,
    // trailing SQL, split or doubled signs, two numbers, quotes, parentheses, and digits from
    // other scripts.
    void itemIndexThatIsNotAWholeNumberStartsNothing_data() {
        QTest::addColumn<QString>("text");
        for (const char* text :
             {"1.5", "1e3", "0x10", "7; select 1", "7 --", "- 7", "+-7", "7 8", "'7'", "(7)"})
            QTest::newRow(text) << QString::fromLatin1(text);
        QTest::newRow("full-width digits") << QStringLiteral("７");
        QTest::newRow("Arabic-Indic digits") << QStringLiteral("٧");
    }
    void itemIndexThatIsNotAWholeNumberStartsNothing() {
        QFETCH(QString, text);
        m_window->cbbKeyType->setCurrentIndex(1);
        m_window->edtPlay->setText(text);
        m_window->actFindPlay->trigger();
        QTest::qWait(50);
        QVERIFY(g_Info->bFinish);
        QCOMPARE(Batches(), std::vector<std::string>{});
        QCOMPARE(m_window->statMainPanel0->text(), QStringLiteral("物品Index必须是整数！"));
        QVERIFY(m_window->actFindPlay->isEnabled());
    }

    // Each hostile text is also a T-variable name of "lim-1", so it must appear in the grid. The
    // every-plane text and the 100,000 quotes match no name.
    void tVarFilterGoesInQuotedAndAlone_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matches");
        for (const QString& text : kHostileTexts) QTest::newRow(qPrintable(text)) << text << true;
        QTest::newRow("every plane") << kEveryPlane << false;
        QTest::newRow("100,000 characters") << QString(100'000, u'\'') << false;
    }
    // A fresh detail window of "lim-1" is opened for each row. The log is cleared after it opens,
    // so only the Find button's statement is counted.
    void tVarFilterGoesInQuotedAndAlone() {
        QFETCH(QString, text);
        QFETCH(bool, matches);
        auto detail = DetailOf("lim-1");
        QVERIFY(detail);
        m_standin->clearLog();
        auto* edtKey = detail->findChild<QLineEdit*>("edtKey");
        auto* btnFind = detail->findChild<QPushButton*>("btnFind");
        QVERIFY(edtKey && btnFind);
        edtKey->setText(text);
        btnFind->click();

        const std::string prefix = "select * from dbo.TBL_VAR where FLD_USERID='lim-1' ";
        const std::string statement = OnlyBatchStartingWith(prefix);
        // Compared whole, trailing space included, so nothing may follow the LIKE clause. The text
        // is taken back from the edit box, so a text the box cut short is compared as kept.
        QCOMPARE(statement, prefix + "and FLD_VAR_NAME like '%" +
                                Doubled(edtKey->text().toStdString()) + "%' ");
        auto* grid = detail->findChild<QTableWidget*>("gridTVar");
        QVERIFY(grid);
        bool shown = false;
        // A row counts only when its column-0 text equals the typed text exactly.
        for (int row = 0; row < grid->rowCount(); ++row) {
            const QTableWidgetItem* item = grid->item(row, 0);
            shown = shown || (item && item->text() == text);
        }
        QCOMPARE(shown, matches);
    }

    // The all-NULL row, the limits row, and the four blob sizes.
    void detailWindowTakesValuesAtTheirLimits_data() {
        QTest::addColumn<QString>("userID");
        for (const char* id : {"nulls", "lim-1", "lim-0", "lim-399", "lim-401", "lim-100000"})
            QTest::newRow(id) << QString::fromLatin1(id);
    }
    void detailWindowTakesValuesAtTheirLimits() {
        QFETCH(QString, userID);
        // answer.texts must still be empty after the window opens, so none of these rows may show
        // a message box.
        MessageBoxAnswer answer;
        auto detail = DetailOf(userID.toStdString());
        QVERIFY(detail);
        QCOMPARE(answer.texts, QStringList{});
        // Only "lim-1" has further checks.
        if (userID != "lim-1") return;
        // The name field must show the every-plane text unchanged.
        QCOMPARE(detail->findChild<QLineEdit*>("EditName")->text(), kEveryPlane);
        auto* grid = detail->findChild<QTableWidget*>("gridTVar");
        QStringList dates;
        // Collects column 3 of the T-variable grid, which holds the two limit datetimes.
        for (int row = 0; row < grid->rowCount(); ++row) {
            if (grid->item(row, 3)) dates << grid->item(row, 3)->text();
        }
        const QString shown = dates.join(" | ");
        // Checked by parts, year and time, so either date order or format passes.
        QVERIFY2(shown.contains("1753") && shown.contains("00:00:00"), qPrintable(shown));
        QVERIFY2(shown.contains("9999") && shown.contains("23:59:59"), qPrintable(shown));
    }

    // Two rows per password: "right" types it exactly, and "wrong" appends "x;", so "brace}"
    // becomes "brace}x;".
    void passwordInTheDialogsTest_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("typed");
        for (int i = 0; i < kPasswords.size(); ++i) {
            QTest::addRow("right %d", i) << UserOf(i) << kPasswords[i] << kPasswords[i];
            QTest::addRow("wrong %d", i) << UserOf(i) << kPasswords[i] << kPasswords[i] + "x;";
        }
    }
    void passwordInTheDialogsTest() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, typed);
        TfrmDBConfig dialog(m_window.get());
        const auto edit = [&](const char* name) { return dialog.findChild<QLineEdit*>(name); };
        edit("edtServer")->setText(QString::fromStdString(m_standin->host()));
        edit("edtPort")->setText(QString::fromStdString(m_standin->portText()));
        edit("edtUser")->setText(user);
        edit("edtPWD")->setText(typed);
        MessageBoxAnswer answer;
        dialog.findChild<QPushButton*>("btnTest")->click();
        QCOMPARE(answer.texts.size(), 1);
        if (typed == password) {
            QCOMPARE(answer.texts.front(), QStringLiteral("连接测试成功！"));
        } else {
            QVERIFY(answer.texts.front().startsWith(QStringLiteral("连接测试失败！\n")));
            QVERIFY(!answer.texts.front().contains(password.trimmed()));
        }
        QVERIFY(!m_window->statMainPanel0->text().contains(password.trimmed()));
    }

    // A load that stops at a value it cannot read says it ended short, and
    // how far it got; a ranking whose table is missing is whole. No value is
    // ever shown wrapped round to 32 bits.
    void valueThatCannotBeRead_data() {
        // Rows counts what arrived before the bad value: level 'x' in row 3 leaves 2, and
        // 5000000000 in row 2 leaves 1. The item-11 ranking finds its two holders and is not cut
        // short.
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("itemIndex");  // empty: the load alone
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("cutShort");
        QTest::newRow("level 'x' in row 3") << "BadLevel01"
                                            << "" << 2 << true;
        QTest::newRow("level 5000000000 in row 2") << "BigLevel01"
                                                   << "" << 1 << true;
        QTest::newRow("item 11 without the auction table") << "NoAuction01"
                                                           << "11" << 2 << false;
    }
    void valueThatCannotBeRead() {
        QFETCH(QString, database);
        QFETCH(QString, itemIndex);
        QFETCH(int, rows);
        QFETCH(bool, cutShort);
        // Runs however the row ends, clicking Input01 again and waiting for its load, so later
        // rows and tests start from the same database.
        const auto back = qScopeGuard([this] {
            ClickNode(*m_window, ChildNamed(m_window->tvDB->topLevelItem(0), kDatabase));
            (void)QTest::qWaitFor([this] { return LoadIdle(*m_window); }, 20000);
        });
        MessageBoxAnswer answer;
        QTreeWidgetItem* node = ChildNamed(m_window->tvDB->topLevelItem(0), database);
        QVERIFY(node);
        ClickNode(*m_window, node);
        QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(*m_window), 20000);
        // Only the NoAuction01 row runs the item ranking after the load.
        if (!itemIndex.isEmpty()) {
            StartSearchOrRanking(*m_window, "item ranking", itemIndex);
            QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(*m_window), 20000);
        }
        const QString status = m_window->statMainPanel0->text();
        QCOMPARE(ShownUserIDs().size(), rows);
        QCOMPARE(m_window->lblCountPerPage->text(), QStringLiteral("共%1条").arg(rows));
        QVERIFY2(!status.contains(QStringLiteral("列表为空")), qPrintable(status));
        // Either word in the status marks a cut-short load, and its presence must match cutShort
        // exactly.
        QVERIFY2((status.contains(QStringLiteral("中断")) ||
                  status.contains(QStringLiteral("不完整"))) == cutShort,
                 qPrintable(status));
        // A cut-short status must include the number of rows read, for example 2 for BadLevel01.
        if (cutShort) QVERIFY2(status.contains(QString::number(rows)), qPrintable(status));
        // Scans every cell of the grid for the wrapped value.
        for (int row = 0; row < m_window->gridPlay->rowCount(); ++row)
            for (int column = 0; column < m_window->gridPlay->columnCount(); ++column)
                QVERIFY(Cell(*m_window, row, column) != QStringLiteral("705032704"));
        QCOMPARE(answer.texts, QStringList{});
    }
};

KORVANE_MAINFRM_TEST_MAIN(TestFaultsInput)
#include "tst_faults_input.moc"
