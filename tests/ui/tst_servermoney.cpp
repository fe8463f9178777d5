// The currency total window: the totals it shows (carries, zero, negative),
// its caption while the totaller runs, and a second window opened while the
// first one's totaller still runs.
#include <QDir>
#include <QPointer>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <limits>
#include <memory>

#include "data/DBdm.h"
#include "data/uDB.h"
#include "data/uGlobal.h"
#include "support/Standin.h"
#include "ui/ServerMoneyfrm.h"
#include "workers/Worker.h"

namespace {

const char* const kPassword = "Korvane#1";

using MoneyValues = std::initializer_list<std::pair<int, std::int32_t>>;

// Builds a blob literal from 100 int32 slots, all zero except the listed index/value pairs; an
// index outside 0..99 makes at() throw std::out_of_range.
std::string moneyLiteral(MoneyValues values) {
    std::array<std::int32_t, 100> money{};
    for (const auto& [index, value] : values) money.at(static_cast<std::size_t>(index)) = value;
    return testsupport::blobLiteral(testsupport::moneyBlob(money));
}

std::string moneyRow(MoneyValues values) {
    return "insert into TBL_CHARACTER values (" + moneyLiteral(values) + ");\n";
}

// Each database created below uses this one-column table, so every row is a single money blob.
const std::string kTable = "create table TBL_CHARACTER (FLD_MONEY varbinary(1000));\n";

// The grid holds 20 currencies per column pair: currency c sits in row c % 20, with its total in
// column c / 20 * 2 + 1, right of its label. For currency 99 that is row 19, column 9. A missing
// cell yields an empty string, so the QCOMPARE fails instead of dereferencing null.
QString total(const QTableWidget* grid, int currency) {
    const QTableWidgetItem* item = grid->item(currency % 20, currency / 20 * 2 + 1);
    return item ? item->text() : QString();
}

// Calls the tmrShowTimer slot directly, so a test can step the caption one tick at a time without
// waiting for the timer.
void tick(TfrmServerMoney* window) {
    QVERIFY(QMetaObject::invokeMethod(window, "tmrShowTimer", Qt::DirectConnection));
}

}  // namespace

class TestServerMoney : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testsupport::Standin> m_standin;
    std::unique_ptr<testsupport::Standin> m_slowStandin;
    std::unique_ptr<TdmDB> m_dm;

    static QTableWidget* grid(TfrmServerMoney* window) {
        return window->findChild<QTableWidget*>("gridMoney");
    }

private slots:
    void initTestCase() {
        // Makes the working directory a fresh temporary directory, apart from the database
        // directory created next.
        QVERIFY(QDir::setCurrent(QString::fromStdString(testsupport::makeTempDir())));
        const std::string dir = testsupport::makeTempDir();
        // The expected totals in totalsOfTheDatabase come from the first three rows alone, so the
        // NULL row and the 396-byte row of ones must add nothing.
        testsupport::createDatabase(
            dir, "Totals",
            kTable +
                moneyRow({{0, 99999999}, {1, 99999999}, {3, 100000000}, {4, -5}, {5, 1200000345}}) +
                moneyRow({{0, 1}, {3, 100000000}, {4, -150000000}}) + moneyRow({{3, 100000000}}) +
                "insert into TBL_CHARACTER values (NULL);\n"
                "insert into TBL_CHARACTER values (" +
                testsupport::blobLiteral(std::vector<std::uint8_t>(396, 1)) + ");\n");
        // 6,000 characters at both ends of the range: the widest totals.
        testsupport::createDatabase(
            dir, "Extremes",
            kTable +
                "insert into TBL_CHARACTER with recursive n(i) as (select 1 union all select i + 1 "
                "from n where i < 6000) select " +
                moneyLiteral({{0, std::numeric_limits<std::int32_t>::max()},
                              {1, std::numeric_limits<std::int32_t>::min()}}) +
                " from n;\n");
        // Forty rows with 1 in currency 0, so a complete total reads 40.
        std::string slow = kTable;
        for (int i = 0; i < 40; ++i) slow += moneyRow({{0, 1}});
        testsupport::createDatabase(dir, "Slow", slow);
        m_standin = std::make_unique<testsupport::Standin>(testsupport::StandinOptions{dir});
        testsupport::StandinOptions slowOptions{dir};
        // The row delay keeps this server's totaller running long enough for
        // secondWindowWhileFirstTotallerRuns to open its second window meanwhile.
        slowOptions.rowDelayUs = 25000;
        m_slowStandin = std::make_unique<testsupport::Standin>(slowOptions);
        m_dm = std::make_unique<TdmDB>();
        CreateGlobals();
    }

    void cleanupTestCase() {
        // Workers are joined before FreeGlobals, so no totaller is left running while g_Info and
        // the data module are released.
        JoinWorkers();
        FreeGlobals();
        m_dm.reset();
    }

    void layout() {
        TfrmServerMoney window(nullptr);
        QCOMPARE(window.windowTitle(), QString("本服货币"));
        QTableWidget* money = grid(&window);
        QCOMPARE(money->columnCount(), 10);
        QCOMPARE(money->rowCount(), 20);
        QCOMPARE(money->horizontalHeaderItem(2)->text(), QString("货币编号"));
        QCOMPARE(money->horizontalHeaderItem(3)->text(), QString("总额"));
        QCOMPARE(money->columnWidth(2), 50);
        QCOMPARE(money->columnWidth(3), 100);
        // Labels are one-based: cell (0, 0) is currency 0, cell (0, 2) currency 20 and cell (19,
        // 8) currency 99.
        QCOMPARE(money->item(0, 0)->text(), QString("1."));
        QCOMPARE(money->item(0, 2)->text(), QString("21."));
        QCOMPARE(money->item(19, 8)->text(), QString("100."));
    }

    void totalsOfTheDatabase() {
        QVERIFY(OpenDB(m_standin->host(), m_standin->portText(), "Totals", "sa", kPassword));
        TfrmServerMoney window(nullptr);
        window.CalculateServerMoney();
        QTRY_COMPARE(window.windowTitle(), QString("本服货币（计算完成）"));
        QTableWidget* money = grid(&window);
        QCOMPARE(total(money, 0), QString("100000000"));  // 99999999 + 1 carries
        QCOMPARE(total(money, 1), QString("99999999"));
        QCOMPARE(total(money, 2), QString("0"));
        QCOMPARE(total(money, 3), QString("300000000"));  // units 3, low part 0
        // -5 from the first row plus -150000000 from the second.
        QCOMPARE(total(money, 4), QString("-150000005"));
        QCOMPARE(total(money, 5), QString("1200000345"));
        QCOMPARE(total(money, 99), QString("0"));
    }

    // A database's totals run to 15 characters; the column grows to show
    // them whole.
    void widestTotalsAreWhole() {
        QVERIFY(OpenDB(m_standin->host(), m_standin->portText(), "Extremes", "sa", kPassword));
        TfrmServerMoney window(nullptr);
        // Shown so the column widths and item rectangles come from a real layout before they are
        // measured.
        window.show();
        window.CalculateServerMoney();
        QTRY_COMPARE(window.windowTitle(), QString("本服货币（计算完成）"));
        QTableWidget* money = grid(&window);
        // 6000 x 2147483647 = 12884901882000 and 6000 x -2147483648 = -12884901888000, both beyond
        // 32 bits.
        QCOMPARE(total(money, 0), QString("12884901882000"));
        QCOMPARE(total(money, 1), QString("-12884901888000"));
        for (int currency : {0, 1}) {
            const int column = currency / 20 * 2 + 1;
            const QRect cell = money->visualItemRect(money->item(currency % 20, column));
            const int textWidth = money->fontMetrics().horizontalAdvance(total(money, currency));
            // At least 6 pixels of the cell must remain beyond the text's width.
            QVERIFY2(textWidth + 6 <= cell.width(),
                     qPrintable(QString("%1 px in %2 px").arg(textWidth).arg(cell.width())));
        }
    }

    void captionWhileRunning() {
        TfrmServerMoney window(nullptr);
        // No totaller is started here; clearing bFinish alone makes each tick draw the next
        // running caption.
        g_Info->bFinish = false;  // as while a totaller runs
        // The dots cycle with period four, so the fifth caption repeats the first.
        const QStringList captions{"本服货币（计算中.）", "本服货币（计算中..）",
                                   "本服货币（计算中...）", "本服货币（计算中）",
                                   "本服货币（计算中.）"};
        auto* timer = window.findChild<QTimer*>("tmrShow");
        for (const QString& caption : captions) {
            tick(&window);
            QCOMPARE(window.windowTitle(), caption);
            QVERIFY(timer->isActive());
        }
        // Once bFinish is set, one tick shows the finished caption and stops the timer.
        g_Info->bFinish = true;
        tick(&window);
        QCOMPARE(window.windowTitle(), QString("本服货币（计算完成）"));
        QVERIFY(!timer->isActive());
    }

    void secondWindowWhileFirstTotallerRuns() {
        QVERIFY(OpenDB(m_slowStandin->host(), m_slowStandin->portText(), "Slow", "sa", kPassword));
        QPointer<TfrmServerMoney> first = new TfrmServerMoney(nullptr);
        first->CalculateServerMoney();
        // The first window is to delete itself once its totaller ends, and QPointer turns null
        // then.
        first->ReleaseWhenFinished();  // closed by the user at once
        QVERIFY(!g_Info->bFinish);
        QCoreApplication::processEvents();
        // After events are processed the window still exists, so it is not deleted while its
        // totaller runs.
        QVERIFY(first);  // its totaller still writes into it

        TfrmServerMoney second(nullptr);
        second.CalculateServerMoney();  // waits for the first totaller
        // A direct tick puts the first totaller's finished result into the first window's grid:
        // all 40 rows counted.
        tick(first);
        QCOMPARE(total(grid(first), 0), QString("40"));

        QTRY_COMPARE(second.windowTitle(), QString("本服货币（计算完成）"));
        QCOMPARE(total(grid(&second), 0), QString("40"));
        // The first window finally deletes itself after its totaller finishes.
        QTRY_VERIFY(first.isNull());
    }
};

QTEST_MAIN(TestServerMoney)
#include "tst_servermoney.moc"
