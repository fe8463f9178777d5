// The main window on generated game data, rendered to PNG files: the listed
// tree with a loaded database, a currency ranking and the listing pop-up,
// alone and over the switched-off window.
// scripts/screenshots sets KORVANE_SCREENSHOT_DIR to keep the pictures;
// otherwise they go to a temporary directory and only the rendering is checked.
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <memory>

#include "Glyphs.h"
#include "MainfrmFixture.h"

using namespace fixture;

class TestMainfrmScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::Standin> m_standin;
    QDir m_out;

    // Pages on until a row's name holds a CJK Extension B character; its row.
    static int PageToExtensionBName(TfrmMain& window) {
        for (int page = 0; page < 100; ++page) {
            for (int row = 0; row < window.gridPlay->rowCount(); ++row)
                if (glyphs::HoldsExtensionB(Cell(window, row, 1))) return row;
            window.actNext->trigger();
        }
        return -1;
    }

    void Save(QWidget& widget, const QString& name) {
        const QPixmap picture = widget.grab();
        QVERIFY(!picture.isNull());
        QVERIFY(picture.save(m_out.filePath(name)));
    }

private slots:
    void initTestCase() {
        m_standin = std::make_unique<testsupport::Standin>(
            testsupport::StandinOptions{testsupport::seededDataDir()});
        WriteConfig({{m_standin->host(), m_standin->portText()}});
        const QString dir = qEnvironmentVariable("KORVANE_SCREENSHOT_DIR");
        m_out = QDir(dir.isEmpty() ? QString::fromStdString(testsupport::makeTempDir()) : dir);
        QVERIFY(m_out.mkpath(QStringLiteral(".")));
    }

    void cleanupTestCase() { m_standin.reset(); }

    void generatedDataInTheWindow() {
        TfrmMain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTreeWidgetItem* server = window.tvDB->topLevelItem(0);
        DoubleClickNode(window, server);
        QCOMPARE(ChildTexts(server), QStringList({"Game01", "Game02"}));

        ClickNode(window, ChildNamed(server, QStringLiteral("Game01")));
        QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(window), 60000);
        QCOMPARE(window.gridPlay->rowCount(), PAGE_SIZE);
        QVERIFY(!Cell(window, 0, 3).isEmpty());
        // The picture shows a name beyond the Basic Multilingual Plane, whole.
        const int row = PageToExtensionBName(window);
        QVERIFY(row >= 0);
        window.gridPlay->setCurrentCell(row, 1);
        QVERIFY2(glyphs::DrawnWhole(Cell(window, row, 1), window.gridPlay->font()),
                 qPrintable(Cell(window, row, 1)));
        Save(window, QStringLiteral("main-window.png"));

        window.seMoneyType->setValue(1);
        window.actSvrMoneyRank->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(window), 60000);
        QCOMPARE(RankTitle(window), QStringLiteral("货币1"));
        QVERIFY(Cell(window, 0, 7).toInt() >= Cell(window, PAGE_SIZE - 1, 7).toInt());
        Save(window, QStringLiteral("money-rank.png"));

        window.frmLoading->ShowInfo(QStringLiteral("加载服务器数据库(2/4)"));
        Save(*window.frmLoading, QStringLiteral("loading.png"));
        // As the operator sees a listing: the window switched off, the pop-up
        // over its centre. Offscreen there is no screen to grab both from.
        window.setEnabled(false);
        QPixmap listing = window.grab();
        QPainter(&listing).drawPixmap(window.mapFromGlobal(window.frmLoading->pos()),
                                      window.frmLoading->grab());
        QVERIFY(listing.save(m_out.filePath(QStringLiteral("listing.png"))));
        window.setEnabled(true);
        window.frmLoading->hide();
    }
};

KORVANE_MAINFRM_TEST_MAIN(TestMainfrmScreens)
#include "tst_mainfrm_screens.moc"
