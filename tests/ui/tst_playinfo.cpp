// The character detail window against hand-made game databases on the
// stand-in: the character's fields and packed arrays, every list, the hero,
// the T-variable filter, and the statements the window sends.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <memory>

#include "MainfrmFixture.h"
#include "PlayInfoTables.h"
#include "data/DBdm.h"
#include "data/uDB.h"
#include "data/uGlobal.h"
#include "platform/odbc/DbConnection.h"
#include "platform/odbc/DbError.h"
#include "support/Standin.h"
#include "ui/PlayInfofrm.h"
#include "ui/SpinEdit.h"

using namespace playinfotables;
using testsupport::blobLiteral;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Password used with the login "sa" for every OpenDB call in useDatabase.
const char* const kPassword = "Korvane#1";

// Turns bytes into the SQL literal that blobLiteral produces, for splicing into insert statements.
std::string blob(const Bytes& bytes) { return blobLiteral(bytes); }

// n bytes, all zero but the given positions.
Bytes bytesWith(std::size_t n, std::initializer_list<std::pair<std::size_t, std::uint8_t>> set) {
    // bytes.at throws std::out_of_range for a position at or beyond n, so a wrong position fails
    // the build of the script instead of being ignored.
    Bytes bytes(n, 0);
    for (const auto& [at, value] : set) bytes.at(at) = value;
    return bytes;
}

// Inserts a minimal character with FLD_ID 9. money, sysVar and uVar must already be SQL literals,
// either a blob or NULL, while userID is placed between quotes as given.
std::string character(const std::string& userID, const std::string& money,
                      const std::string& sysVar, const std::string& uVar) {
    return "insert into TBL_CHARACTER (FLD_ID, FLD_CHARACTER, FLD_ACCOUNT, FLD_USERID, FLD_JOB, "
           "FLD_LEVEL, FLD_PKPOINT, FLD_EXP, FLD_MAPNAME, FLD_CX, FLD_CY, FLD_MONEY, FLD_SYSVAR, "
           "FLD_UVAR) values (9, 'C', 'A', '" +
           userID + "', 0, 1, 1, 1, 'M', 1, 1, " + money + ", " + sysVar + ", " + uVar + ");\n";
}

std::string fullDatabase() {
    // Builds the whole Full database: the base tables, the hero table and the three hero lists,
    // then rows for U1, U2, U'Q and the wrong-length cases. Each row's expected display is traced
    // in the tests below.
    std::string sql = baseTables() + kHeroTable + magicTable("TBL_HERO_MAGIC") +
                      itemTable("TBL_HERO_BODY") + itemTable("TBL_HERO_BAG");
    // U1 holds everything.
    sql +=
        "insert into TBL_CHARACTER values (2, '阿尔法', 'acc1', 'U1', 1, 1, 25000, -3, "
        "123456789, '比奇城', 330, 267, " +
        blob(bytesWith(400, {{0, 0xFB}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF}, {80, 7}, {396, 99}})) +
        ", " + blob(bytesWith(400, {{0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF}, {396, 5}})) + ", " +
        blob(bytesWith(1020, {{0, 3}, {1016, 0xFF}, {1017, 0xFF}, {1018, 0xFF}, {1019, 0xFF}})) +
        ");\n";
    // U0's skill must not appear in U1's list, and U1's two skills keep their inserted order.
    sql += "insert into TBL_MAGIC values ('U1', 12, 3, 250), ('U0', 99, 9, 9), ('U1', 31, 1, 0);\n";
    // The doubled quote stores it's. The two NULL times give empty date cells. U0's ab0 must stay
    // out even though it matches the filter "ab".
    sql +=
        "insert into TBL_VAR values ('U1', 'ab1', 'v1', 1, '2024-03-07 08:09:05'), "
        "('U1', 'xab', 'v2', 2, '2024-03-07 08:09:06'), ('U1', 'cd', 'v3', 3, NULL), "
        "('U1', 'it''s', 'v4', 4, NULL), ('U0', 'ab0', 'v', 0, NULL);\n";
    // Traced: attributes {10, 0, 3} show as positions 0 and 2 with their names, and the zero is
    // skipped. In the next blob, {0, 0xFE} shows as {1:-2}, a signed byte under a number.
    sql += "insert into TBL_ITEM_BODY values ('U1', 101, 5001, 0, 10, 20, " + blob({10, 0, 3}) +
           ", NULL, NULL), ('U1', 102, 5002, 2, 1, 2, NULL, " + blob({0, 0xFE}) + ", NULL);\n";
    // The NULL shows as the 0 in "0/30". Bytes 0xFF and 0x80 read as -1 and -128. Positions 0, 1
    // and 13 take names, and 14 and 16 show as numbers. The final blob {9} appears in no column.
    sql += "insert into TBL_ITEM_BAG values ('U1', 201, 6001, 3, NULL, 30, " +
           blob(bytesWith(17, {{0, 0xFF}, {1, 0x80}, {13, 1}, {14, 2}, {16, 5}})) + ", " +
           blob({0xFF, 0x80}) + ", " + blob({9}) + ");\n";
    // In this auction row the last column shows {0:1}, taken from the final blob {1}, while the
    // middle blob {2} does not show.
    sql += "insert into TBL_ITEM_PAIMAI values ('U1', 301, 7001, 0, 1, 1, NULL, " + blob({2}) +
           ", " + blob({1}) + ");\n";
    // Two heroes for U1: only H1, the first row, is shown. Its HP of 25000 and MP of -1 test the
    // display bounds.
    sql +=
        "insert into TBL_HERO values ('U1', 'H1', '英雄', 4, '盟重', 10, 20, 50, 25000, -1), "
        "('U1', 'H2', 'Second', 0, 'X', 0, 0, 1, 1, 1);\n";
    // The hero's lists are keyed by the master's user id; rows under the
    // hero's own id must not show.
    sql += "insert into TBL_HERO_MAGIC values ('U1', 77, 2, 5), ('H1', 88, 1, 1);\n";
    sql +=
        "insert into TBL_HERO_BODY values ('U1', 401, 8001, 0, 5, 9, NULL, NULL, NULL), "
        "('H1', 499, 1, 0, 0, 0, NULL, NULL, NULL);\n";
    sql += "insert into TBL_HERO_BAG values ('U1', 501, 9001, 0, 0, 0, NULL, " + blob({4}) + ", " +
           blob({6}) + ");\n";
    // U2 has nothing but its row, with a job that has no name.
    sql +=
        "insert into TBL_CHARACTER (FLD_ID, FLD_CHARACTER, FLD_USERID, FLD_JOB, FLD_LEVEL) "
        "values (3, 'Bare', 'U2', 3, 7);\n";
    // Stored user id is U'Q; it exercises the doubled quote in the window's statements.
    sql +=
        "insert into TBL_CHARACTER (FLD_ID, FLD_CHARACTER, FLD_USERID) values (4, 'Q', "
        "'U''Q');\n";
    // Blobs of the wrong length read as zeros.
    const std::string money400 = blob(bytesWith(400, {{0, 1}}));
    const std::string uvar1020 = blob(bytesWith(1020, {{0, 1}}));
    // 399 and 401 bytes, one short and one over 400, both read as zeros.
    sql += character("M399", blob(bytesWith(399, {{0, 1}})), money400, uvar1020);
    sql += character("M401", blob(bytesWith(401, {{0, 1}})), money400, uvar1020);
    sql += character("MNULL", "NULL", money400, uvar1020);
    sql += character("S399", money400, blob(bytesWith(399, {{0, 1}})), uvar1020);
    sql += character("SNULL", money400, "NULL", uvar1020);
    // 1024 bytes against the expected 1020 for the user variables.
    sql += character("U1024", money400, money400, blob(bytesWith(1024, {{0, 1}})));
    sql += character("UNULL", money400, money400, "NULL");
    return sql;
}

}  // namespace

class TestPlayInfo : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order of declaration, so a leftover window goes before m_dm
    // and m_standin.
    std::unique_ptr<testsupport::Standin> m_standin;
    std::unique_ptr<TdmDB> m_dm;
    std::unique_ptr<TfrmPlayInfo> m_window;

    void useDatabase(const std::string& name) {
        // Connects the globals to the named database through m_standin's host and port, with a
        // fixed login.
        QVERIFY(OpenDB(m_standin->host(), m_standin->portText(), name, "sa", kPassword));
    }

    // A new window for the user id, as the main window opens it.
    void open(const std::string& userID) {
        // Assigning a new window deletes the previous one; it has no parent.
        m_window = std::make_unique<TfrmPlayInfo>(nullptr);
        // ViewPlayInfo returns false for an unknown user id, as missingCharacter shows.
        QVERIFY(m_window->ViewPlayInfo(userID));
    }

    template <typename T>
    T* child(const char* name) const {
        T* found = m_window->findChild<T*>(name);
        // qFatal ends the whole run, so a renamed child is reported by name instead of being
        // dereferenced as null.
        if (!found) qFatal("no child %s", name);
        return found;
    }
    QString text(const char* edit) const { return child<QLineEdit>(edit)->text(); }
    int spin(const char* name) const { return child<TSpinEdit>(name)->value(); }
    QTableWidget* grid(const char* name) const { return child<QTableWidget>(name); }
    static QString cell(const QTableWidget* grid, int row, int col) {
        const QTableWidgetItem* item = grid->item(row, col);
        // Cells that were never filled compare as an empty string.
        return item ? item->text() : QString();
    }
    // All rows of a grid, cells joined by '|'.
    static QStringList rows(const QTableWidget* grid) {
        // Example: six empty cells give "|||||", which is how an empty list's placeholder row
        // appears.
        QStringList all;
        for (int r = 0; r < grid->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < grid->columnCount(); ++c) cells << cell(grid, r, c);
            all << cells.join('|');
        }
        return all;
    }
    static QStringList column(const QTableWidget* grid, int col) {
        QStringList values;
        for (int r = 0; r < grid->rowCount(); ++r) values << cell(grid, r, col);
        return values;
    }
    QStringList visibleTabs() const {
        auto* tabs = child<QTabWidget>("pgcMain");
        QStringList captions;
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->isTabVisible(i)) captions << tabs->tabText(i);
        return captions;
    }
    // The window's list statements sent since the log was cleared.
    QStringList detailStatements() const {
        QStringList statements;
        for (const std::string& line : m_standin->loggedBatches())
            if (line.rfind("select * from dbo.", 0) == 0)
                statements << QString::fromStdString(line);
        return statements;
    }

private slots:
    void initTestCase() {
        // The working directory becomes a fresh temporary directory, and the databases go in a
        // separate one that m_standin serves.
        QVERIFY(QDir::setCurrent(QString::fromStdString(testsupport::makeTempDir())));
        const std::string dir = testsupport::makeTempDir();
        testsupport::createDatabase(dir, "Full", fullDatabase());
        testsupport::createDatabase(dir, "NoHero", baseTables());
        testsupport::createDatabase(
            dir, "HeroNoMagic",
            baseTables() + kHeroTable + itemTable("TBL_HERO_BODY") + itemTable("TBL_HERO_BAG"));
        // Empty has no game tables, so the first statement fails.
        testsupport::createDatabase(dir, "Empty", "create table T (x int);");
        m_standin = std::make_unique<testsupport::Standin>(testsupport::StandinOptions{dir});
        m_dm = std::make_unique<TdmDB>();
        // CreateGlobals runs after TdmDB exists; cleanupTestCase undoes the two in reverse order.
        CreateGlobals();
    }

    // Tests that switch database still begin the next test on Full.
    void init() { useDatabase("Full"); }

    void cleanup() { m_window.reset(); }

    void cleanupTestCase() {
        FreeGlobals();
        m_dm.reset();
    }

    void characterFields() {
        // U1's job 1 has a name. Its level of 25000 shows as 20000 and its PK point of -3 as 0, so
        // both spin edits clamp. All twelve tabs show because every hero table exists.
        open("U1");
        QCOMPARE(m_window->windowTitle(), QString("角色信息"));
        QCOMPARE(child<QTabWidget>("pgcMain")->currentIndex(), 0);
        QCOMPARE(text("EditName"), QString("阿尔法"));
        QCOMPARE(text("EditAccount"), QString("acc1"));
        QCOMPARE(text("EditUserID"), QString("U1"));
        QCOMPARE(text("editJob"), QString("法师"));
        QCOMPARE(text("EditMap"), QString("比奇城"));
        QCOMPARE(text("EditXY"), QString("330,267"));
        QCOMPARE(spin("EditLevel"), 20000);
        QCOMPARE(spin("EditPKPoint"), 0);
        QCOMPARE(spin("EditExp"), 123456789);
        QCOMPARE(visibleTabs(), QStringList({"角色信息", "货币", "系统变量", "U变量", "T变量",
                                             "身上装备", "背包物品", "仓库物品", "拍卖物品",
                                             "英雄信息", "英雄装备", "英雄背包"}));
    }

    void packedArrays() {
        open("U1");
        // The 400-byte money blob is read as 100 little-endian four-byte values, set out as 20
        // rows of five label and value pairs. Value i sits in row i % 20 and pair i / 20. Bytes FB
        // FF FF FF give -5, byte 80 gives value 20 = 7, and byte 396 gives value 99 = 99.
        QTableWidget* money = grid("gridMoney");
        QCOMPARE(money->rowCount(), 20);
        QCOMPARE(money->horizontalHeaderItem(0)->text(), QString("货币"));
        QCOMPARE(money->horizontalHeaderItem(9)->text(), QString("数值"));
        // Currency 0 beside number 1, currency 20 beside 21, currency 99 beside 100.
        QCOMPARE(cell(money, 0, 0), QString("1."));
        QCOMPARE(cell(money, 0, 1), QString("-5"));
        QCOMPARE(cell(money, 0, 2), QString("21."));
        QCOMPARE(cell(money, 0, 3), QString("7"));
        QCOMPARE(cell(money, 19, 8), QString("100."));
        QCOMPARE(cell(money, 19, 9), QString("99"));
        QCOMPARE(cell(money, 5, 5), QString("0"));

        QTableWidget* sysVar = grid("gridSysVar");
        QCOMPARE(sysVar->horizontalHeaderItem(0)->text(), QString("SYS"));
        QCOMPARE(cell(sysVar, 0, 0), QString("0."));
        // System variables read unsigned, so four 0xFF bytes show 4294967295 and not -1.
        QCOMPARE(cell(sysVar, 0, 1), QString("4294967295"));
        QCOMPARE(cell(sysVar, 19, 8), QString("99."));
        QCOMPARE(cell(sysVar, 19, 9), QString("5"));

        QTableWidget* uVar = grid("gridUVar");
        // 1020 bytes give 255 values, one per row. Byte 0 = 3 gives U0 = 3, and the last four 0xFF
        // bytes give U254 = -1, signed.
        QCOMPARE(uVar->rowCount(), 255);
        QCOMPARE(cell(uVar, 0, 0), QString("U0"));
        QCOMPARE(cell(uVar, 0, 1), QString("3"));
        QCOMPARE(cell(uVar, 254, 0), QString("U254"));
        QCOMPARE(cell(uVar, 254, 1), QString("-1"));
    }

    void wrongLengthBlobsReadAsZeros_data() {
        QTest::addColumn<QString>("userID");
        QTest::addColumn<QString>("zeroGrid");
        QTest::newRow("money 399 bytes") << "M399"
                                         << "gridMoney";
        QTest::newRow("money 401 bytes") << "M401"
                                         << "gridMoney";
        QTest::newRow("money NULL") << "MNULL"
                                    << "gridMoney";
        QTest::newRow("system variables 399 bytes") << "S399"
                                                    << "gridSysVar";
        QTest::newRow("system variables NULL") << "SNULL"
                                               << "gridSysVar";
        QTest::newRow("user variables 1024 bytes") << "U1024"
                                                   << "gridUVar";
        QTest::newRow("user variables NULL") << "UNULL"
                                             << "gridUVar";
    }

    void wrongLengthBlobsReadAsZeros() {
        QFETCH(QString, userID);
        QFETCH(QString, zeroGrid);
        open(userID.toStdString());
        // Each fixture array holds 1 in its first value when it is taken.
        for (const char* name : {"gridMoney", "gridSysVar", "gridUVar"}) {
            const QString expected = zeroGrid == name ? "0" : "1";
            QCOMPARE(cell(grid(name), 0, 1), expected);
        }
        // Money values 80 to 99 fill column 9 and are zero in every row of every case.
        for (int row = 0; row < 20; ++row) QCOMPARE(cell(grid("gridMoney"), row, 9), QString("0"));
    }

    void itemLists() {
        open("U1");
        QTableWidget* body = grid("gridBody");
        QCOMPARE(body->horizontalHeaderItem(3)->text(), QString("耐久"));
        // The second row's NULL attributes stay empty below a row that has some.
        QCOMPARE(rows(body),
                 QStringList({"101|5001|0|10/20|{攻击:10},{防御:3}|", "102|5002|2|1/2||{1:-2}"}));
        // Signed bytes; names up to position 13, numbers from 14; FLD_AddVale
        // outside the auction table.
        QCOMPARE(rows(grid("gridBag")),
                 QStringList({"201|6001|3|0/30|{攻击:-1},{魔防:-128},{中毒恢复:1},{14:2},{16:5}|"
                              "{0:-1},{1:-128}"}));
        // No storage rows for U1 still leave one blank row across the six columns.
        QCOMPARE(rows(grid("gridStorage")), QStringList({"|||||"}));
        QCOMPARE(rows(grid("gridPaiMai")), QStringList({"301|7001|0|1/1||{0:1}"}));
    }

    void skillsAndTVariables() {
        // German makes the date follow the default locale's short form. The system locale is put
        // back at the end.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        open("U1");
        QCOMPARE(rows(grid("gridMagic")), QStringList({"12|3|250", "31|1|0"}));
        QTableWidget* tVar = grid("gridTVar");
        // U0's ab0 is left out, and the rows keep their inserted order.
        QCOMPARE(column(tVar, 0), QStringList({"ab1", "xab", "cd", "it's"}));
        QCOMPARE(cell(tVar, 0, 1), QString("v1"));
        QCOMPARE(cell(tVar, 0, 2), QString("1"));
        // The locale's own date form, with the seconds.
        QCOMPARE(cell(tVar, 0, 3), QString("07.03.24 08:09:05"));
        QCOMPARE(cell(tVar, 2, 3), QString());
        QLocale::setDefault(QLocale::system());
    }

    void hero() {
        open("U1");
        // The first of two hero rows; a job without a name shows its number;
        // HP above the bound shows the bound, MP below it 0.
        QCOMPARE(text("edtHName"), QString("英雄"));
        QCOMPARE(text("edtHMUID"), QString("U1"));
        QCOMPARE(text("edtHUserID"), QString("H1"));
        // The character's job 3 shows an empty box, while the hero's unnamed job 4 shows the
        // number.
        QCOMPARE(text("edtHJob"), QString("4"));
        QCOMPARE(text("edtHMap"), QString("盟重"));
        QCOMPARE(text("edtHXY"), QString("10,20"));
        QCOMPARE(spin("seHLevel"), 50);
        QCOMPARE(spin("seHHP"), 20000);
        QCOMPARE(spin("seHMP"), 0);
        QCOMPARE(rows(grid("gridHMagic")), QStringList({"77|2|5"}));
        QCOMPARE(rows(grid("gridHBody")), QStringList({"401|8001|0|5/9||"}));
        QCOMPARE(rows(grid("gridHBag")), QStringList({"501|9001|0|0/0||{0:4}"}));
    }

    void statementsInFillingOrder_data() {
        QTest::addColumn<QString>("userID");
        QTest::addColumn<QString>("literal");
        QTest::newRow("plain") << "U1"
                               << "'U1'";
        QTest::newRow("quote doubled") << "U'Q"
                                       << "'U''Q'";
    }

    // Expected order: the character, six lists by FLD_USERID, the hero by master id, then three
    // hero lists. Each statement ends with a space, and the user id is quoted with doubled quotes.
    void statementsInFillingOrder() {
        QFETCH(QString, userID);
        QFETCH(QString, literal);
        m_standin->clearLog();
        open(userID.toStdString());
        QStringList expected;
        expected << "select * from dbo.TBL_CHARACTER where FLD_USERID=" + literal + " ";
        for (const char* table : {"TBL_MAGIC", "TBL_VAR", "TBL_ITEM_BODY", "TBL_ITEM_BAG",
                                  "TBL_ITEM_STORAGE", "TBL_ITEM_PAIMAI"})
            expected << QString("select * from dbo.%1 where FLD_USERID=%2 ").arg(table, literal);
        expected << "select * from dbo.TBL_HERO where FLD_HEROMASTERUSERID=" + literal + " ";
        for (const char* table : {"TBL_HERO_MAGIC", "TBL_HERO_BODY", "TBL_HERO_BAG"})
            expected << QString("select * from dbo.%1 where FLD_USERID=%2 ").arg(table, literal);
        QCOMPARE(detailStatements(), expected);
    }

    void characterWithoutLists() {
        open("U2");
        QCOMPARE(text("editJob"), QString());
        QCOMPARE(spin("EditLevel"), 7);
        QCOMPARE(cell(grid("gridMoney"), 0, 1), QString("0"));
        QCOMPARE(cell(grid("gridSysVar"), 19, 9), QString("0"));
        QCOMPARE(cell(grid("gridUVar"), 254, 1), QString("0"));
        for (const char* name : {"gridMagic", "gridTVar", "gridBody", "gridBag", "gridStorage",
                                 "gridPaiMai", "gridHMagic", "gridHBody", "gridHBag"}) {
            QCOMPARE(grid(name)->rowCount(), 1);
            // [^|] matches any character other than the separator, so an empty placeholder row has
            // none.
            QVERIFY(!rows(grid(name)).first().contains(QRegularExpression("[^|]")));
        }
        // No hero: the tabs stay, the name box says so, the rest stays empty.
        QCOMPARE(visibleTabs().size(), 12);
        QCOMPARE(text("edtHName"), QString("无"));
        QCOMPARE(text("edtHUserID"), QString());
        QCOMPARE(spin("seHLevel"), 0);
    }

    void withoutHeroTables() {
        // NoHero lacks every hero table, so the three hero tabs are hidden and no statement names
        // HERO.
        useDatabase("NoHero");
        m_standin->clearLog();
        open("U0");
        QCOMPARE(visibleTabs(), QStringList({"角色信息", "货币", "系统变量", "U变量", "T变量",
                                             "身上装备", "背包物品", "仓库物品", "拍卖物品"}));
        // The base tables' own rows still fill U0's bag.
        QCOMPARE(cell(grid("gridBag"), 0, 0), QString("7"));
        QVERIFY(!detailStatements().join('\n').contains("HERO"));
    }

    void heroWithoutSkillTable() {
        useDatabase("HeroNoMagic");
        open("U0");
        // With the hero table present, all twelve tabs stay even though there are no hero skills.
        // The skill grid shows one empty row.
        QCOMPARE(visibleTabs().size(), 12);
        QCOMPARE(rows(grid("gridHMagic")), QStringList({"||"}));
        QCOMPARE(text("edtHName"), QString("无"));
    }

    void tVariableFilter_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("names");
        // The filter matches part of a name, so "ab" finds both ab1 and xab. A typed quote reaches
        // only it's.
        QTest::newRow("part of a name") << "ab" << QStringList({"ab1", "xab"});
        QTest::newRow("single quote") << "'" << QStringList({"it's"});
        QTest::newRow("blanks around") << " \tcd  " << QStringList({"cd"});
        // Blanks are trimmed: a key of only blanks filters nothing and shows all four names.
        QTest::newRow("blanks only") << "   " << QStringList({"ab1", "xab", "cd", "it's"});
        // No match leaves one empty row, which gives a single empty name.
        QTest::newRow("no match") << "zz" << QStringList({""});
    }

    void tVariableFilter() {
        QFETCH(QString, typed);
        QFETCH(QStringList, names);
        open("U1");
        auto* key = child<QLineEdit>("edtKey");
        key->setText(typed);
        QTest::mouseClick(child<QPushButton>("btnFind"), Qt::LeftButton);
        QCOMPARE(column(grid("gridTVar"), 0), names);
        // The filter trims only what it sends; the box keeps exactly what was typed.
        QCOMPARE(key->text(), typed);
    }

    void tVariableReset() {
        open("U1");
        auto* key = child<QLineEdit>("edtKey");
        key->setText("zz");
        QTest::mouseClick(child<QPushButton>("btnFind"), Qt::LeftButton);
        QCOMPARE(grid("gridTVar")->rowCount(), 1);
        m_standin->clearLog();
        // Reset clears the key and reloads the full list with one statement that has no name
        // condition.
        QTest::mouseClick(child<QPushButton>("btnReset"), Qt::LeftButton);
        QCOMPARE(key->text(), QString());
        QCOMPARE(column(grid("gridTVar"), 0), QStringList({"ab1", "xab", "cd", "it's"}));
        QCOMPARE(detailStatements(),
                 QStringList({"select * from dbo.TBL_VAR where FLD_USERID='U1' "}));
    }

    void filterStatement() {
        open("U1");
        m_standin->clearLog();
        child<QLineEdit>("edtKey")->setText("a'b");
        QTest::mouseClick(child<QPushButton>("btnFind"), Qt::LeftButton);
        // The quote in a'b is doubled inside the like pattern.
        QCOMPARE(detailStatements(),
                 QStringList({"select * from dbo.TBL_VAR where FLD_USERID='U1' and FLD_VAR_NAME "
                              "like '%a''b%' "}));
    }

    void missingCharacter() {
        TfrmPlayInfo window(nullptr);
        QVERIFY(!window.ViewPlayInfo("nobody"));
    }

    void failingStatementThrows() {
        useDatabase("Empty");
        // Empty has no TBL_CHARACTER, so ViewPlayInfo throws db::DbError. If nothing is thrown,
        // told stays empty and the check fails showing that empty text.
        TfrmPlayInfo window(nullptr);
        // Told in the program's words, with the server's reason on the next line.
        const QString told = [&] {
            try {
                window.ViewPlayInfo("U1");
            } catch (const db::DbError& error) {
                return QString::fromUtf8(error.what());
            }
            return QString();
        }();
        QVERIFY2(
            told.startsWith(QStringLiteral("读取角色失败！\n")) && told.contains("TBL_CHARACTER"),
            qPrintable(told));
    }

    // Last: it stops the stand-in. The filter cannot reach the server: it
    // says so, with the driver's reason, and the grid keeps its rows.
    void filterWithServerOutOfReach() {
        open("U1");
        // Closing the connection and killing m_standin makes the filter's next statement fail.
        g_conDB->close();
        m_standin->kill();
        QStringList messages;
        QTimer closer;
        // Polls every 10 ms and closes any modal message box, recording its text, so the failing
        // filter cannot block the test.
        connect(&closer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                messages << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        closer.start(10);
        child<QLineEdit>("edtKey")->setText("zz");
        QTest::mouseClick(child<QPushButton>("btnFind"), Qt::LeftButton);
        QCOMPARE(column(grid("gridTVar"), 0), QStringList({"ab1", "xab", "cd", "it's"}));
        // Exactly one box, whose text must carry the program's message together with the driver's
        // reason.
        QCOMPARE(messages.size(), 1);
        QVERIFY2(fixture::ToldWithReason(messages.front(),
                                         QStringLiteral("与数据库的连接中断，无法读取角色信息！")),
                 qPrintable(messages.front()));
    }
};

QTEST_MAIN(TestPlayInfo)
#include "tst_playinfo.moc"
