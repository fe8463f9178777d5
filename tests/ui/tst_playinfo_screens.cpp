// The detail window (every tab), the currency total window and the
// add-server dialog on generated game data, rendered to PNG files.
// scripts/screenshots sets KORVANE_SCREENSHOT_DIR to keep the pictures;
// otherwise they go to a temporary directory and only the rendering is checked.
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <memory>
#include <set>

#include "Glyphs.h"
#include "data/DBdm.h"
#include "data/uDB.h"
#include "data/uGlobal.h"
#include "platform/odbc/DbQuery.h"
#include "support/Standin.h"
#include "ui/DBConfigfrm.h"
#include "ui/PlayInfofrm.h"
#include "ui/ServerMoneyfrm.h"
#include "workers/Worker.h"

namespace {

// Reuses the shared g_qryTmp and closes it before returning so the next query can open it. Returns
// an empty string when no character has that user id.
std::string nameOf(const std::string& userID) {
    OpenQuery(*g_qryTmp,
              "select FLD_CHARACTER from dbo.TBL_CHARACTER where FLD_USERID=" + QuotedStr(userID));
    const std::string name = g_qryTmp->eof() ? std::string() : g_qryTmp->asString(0);
    g_qryTmp->close();
    return name;
}

// Gathers the first column. The set sorts and deduplicates it, which std::set_intersection in
// richCharacter needs.
std::set<std::string> userIDs(const std::string& sql) {
    std::set<std::string> ids;
    OpenQuery(*g_qryTmp, sql);
    for (; !g_qryTmp->eof(); g_qryTmp->next()) ids.insert(g_qryTmp->asString(0));
    g_qryTmp->close();
    return ids;
}

}  // namespace

class TestPlayInfoScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::Standin> m_standin;
    std::unique_ptr<TdmDB> m_dm;
    // Directory that save() writes into: KORVANE_SCREENSHOT_DIR when set, otherwise a temporary
    // directory.
    QDir m_out;

    void save(QWidget& widget, const QString& name) {
        // grab() renders the widget into a pixmap. The test fails if the pixmap is null or cannot
        // be written; the ".png" suffix picks the format.
        const QPixmap picture = widget.grab();
        QVERIFY(!picture.isNull());
        QVERIFY(picture.save(m_out.filePath(name)));
    }

    // A hero's master who also has items up for auction, so every tab shows
    // rows; one whose name holds a CJK Extension B character where there is one.
    std::string richCharacter() {
        const std::set<std::string> masters =
            userIDs("select FLD_HEROMASTERUSERID from dbo.TBL_HERO ");
        const std::set<std::string> sellers =
            userIDs("select FLD_USERID from dbo.TBL_ITEM_PAIMAI ");
        std::vector<std::string> both;
        std::set_intersection(masters.begin(), masters.end(), sellers.begin(), sellers.end(),
                              std::back_inserter(both));
        // No user id is both a hero master and an auction seller, so the empty id makes
        // detailWindow fail.
        if (both.empty()) return {};
        const auto named = std::find_if(both.begin(), both.end(), [](const std::string& userID) {
            return glyphs::HoldsExtensionB(QString::fromStdString(nameOf(userID)));
        });
        // Falls back to the smallest shared user id when no name holds an Extension B character.
        return named != both.end() ? *named : both.front();
    }

private slots:
    void initTestCase() {
        QVERIFY(QDir::setCurrent(QString::fromStdString(testsupport::makeTempDir())));
        m_standin = std::make_unique<testsupport::Standin>(
            testsupport::StandinOptions{testsupport::seededDataDir()});
        m_dm = std::make_unique<TdmDB>();
        // Globals are created before the first query, since nameOf and userIDs use g_qryTmp.
        CreateGlobals();
        QVERIFY(OpenDB(m_standin->host(), m_standin->portText(), "Game01", "sa", "Korvane#1"));
        const QString dir = qEnvironmentVariable("KORVANE_SCREENSHOT_DIR");
        m_out = QDir(dir.isEmpty() ? QString::fromStdString(testsupport::makeTempDir()) : dir);
        QVERIFY(m_out.mkpath(QStringLiteral(".")));
    }

    void cleanupTestCase() {
        // Waits for the worker threads first, so none is still running when the globals are freed.
        JoinWorkers();
        FreeGlobals();
        m_dm.reset();
    }

    void detailWindow() {
        const std::string userID = richCharacter();
        QVERIFY(!userID.empty());
        TfrmPlayInfo window(nullptr);
        QVERIFY(window.ViewPlayInfo(userID));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto* name = window.findChild<QLineEdit*>("EditName");
        // Requires the chosen name to hold an Extension B character and to be drawn whole in the
        // field's font.
        QVERIFY2(glyphs::HoldsExtensionB(name->text()), qPrintable(name->text()));
        QVERIFY2(glyphs::DrawnWhole(name->text(), name->font()), qPrintable(name->text()));
        auto* tabs = window.findChild<QTabWidget*>("pgcMain");
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            // Two-digit zero padding: tab 0 is saved as playinfo-01.png, tab 9 as playinfo-10.png.
            save(window, QString("playinfo-%1.png").arg(i + 1, 2, 10, QChar('0')));
        }
    }

    void detailWindowWithoutHeroTables() {
        QVERIFY(OpenDB(m_standin->host(), m_standin->portText(), "Game02", "sa", "Korvane#1"));
        const std::set<std::string> sellers =
            userIDs("select FLD_USERID from dbo.TBL_ITEM_PAIMAI ");
        QVERIFY(!sellers.empty());
        TfrmPlayInfo window(nullptr);
        // Shows the seller whose user id sorts first.
        QVERIFY(window.ViewPlayInfo(*sellers.begin()));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.findChild<QTabWidget*>("pgcMain")->setCurrentIndex(8);
        save(window, "playinfo-without-hero.png");
        // Reconnects to Game01 so the tests after this one read the same data as detailWindow.
        QVERIFY(OpenDB(m_standin->host(), m_standin->portText(), "Game01", "sa", "Korvane#1"));
    }

    void currencyTotals() {
        TfrmServerMoney window(nullptr);
        window.CalculateServerMoney();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The totals are computed after CalculateServerMoney returns. The test polls, processing
        // events, until the title reports completion, for at most 60 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(window.windowTitle(), QString("本服货币（计算完成）"), 60000);
        save(window, "servermoney.png");
    }

    void addServerDialog() {
        TfrmDBConfig dialog(nullptr);
        dialog.findChild<QLineEdit*>("edtServer")->setText("192.168.1.20");
        dialog.findChild<QLineEdit*>("edtUser")->setText("sa");
        // open() shows the dialog without blocking as exec() would, so the test can render it and
        // then reject it.
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        save(dialog, "dbconfig.png");
        dialog.reject();
    }
};

QTEST_MAIN(TestPlayInfoScreens)
#include "tst_playinfo_screens.moc"
