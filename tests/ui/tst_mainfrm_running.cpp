// The main window while a load is still running (the stand-in slows every
// row): the first page before the rest, the controls switched off and on,
// a click on another database, and closing the window.
#include <memory>

#include "MainfrmFixture.h"

using namespace fixture;

class TestMainfrmRunning : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::Standin> m_standin;

    std::unique_ptr<TfrmMain> ListedWindow() {
        auto window = std::make_unique<TfrmMain>();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
        DoubleClickNode(*window, window->tvDB->topLevelItem(0));
        return window;
    }

    static QTreeWidgetItem* Database(TfrmMain& window, const char* name) {
        return ChildNamed(window.tvDB->topLevelItem(0), QString::fromLatin1(name));
    }

    // The first page is on show and the controls are back while the loader
    // still reads the rest.
    static bool FirstPageWhileLoading(const TfrmMain& window) {
        return window.gridPlay->rowCount() == PAGE_SIZE && window.tvDB->isEnabled();
    }

private slots:
    void initTestCase() {
        const std::string data = testsupport::makeTempDir();
        testsupport::createDatabase(data, "Slow01",
                                    GameDatabaseSql(MakeCharacters("Slow01-", 1000)));
        testsupport::createDatabase(data, "Slow02", GameDatabaseSql(MakeCharacters("Slow02-", 60)));
        testsupport::StandinOptions options{data};
        options.rowDelayUs = 1000;
        m_standin = std::make_unique<testsupport::Standin>(options);
        WriteConfig({{m_standin->host(), m_standin->portText()}});
    }

    void cleanupTestCase() { m_standin.reset(); }

    void firstPageWhileTheRestLoads() {
        auto window = ListedWindow();
        QVERIFY(window);
        ClickNode(*window, Database(*window, "Slow01"));

        // Until the first page is drawn: adding and deleting servers, the tree,
        // the currency total and ranking, the search and the reset are off.
        QVERIFY(!g_Info->bFinish);
        for (QAction* action : {window->actAddServer, window->actDelServer, window->actServerMoney,
                                window->actSvrMoneyRank, window->actFindPlay, window->actResetFind})
            QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));
        QVERIFY(!window->tvDB->isEnabled());
        QVERIFY(!window->btnFindPlay->isEnabled() && !window->btnServerMoney->isEnabled());
        for (QAction* action :
             {window->actLoadConfig, window->actExit, window->actPrior, window->actNext,
              window->actJumpTo, window->actCopyName, window->actCopyUserID, window->actFindDB})
            QVERIFY2(action->isEnabled(), qPrintable(action->objectName()));
        for (QWidget* widget : std::initializer_list<QWidget*>{
                 window->btnViewPlay, window->gridPlay, window->edtPlay, window->edtDBKey,
                 window->sePage, window->seMoneyType, window->cbbKeyType})
            QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));

        QTRY_VERIFY_WITH_TIMEOUT(FirstPageWhileLoading(*window), 20000);
        QVERIFY(!g_Info->bFinish);
        QVERIFY(window->actFindPlay->isEnabled() && window->actAddServer->isEnabled());
        QCOMPARE(Cell(*window, 0, 3), QStringLiteral("Slow01--00001"));
    }

    void clickAnotherDatabaseWhileLoading() {
        auto window = ListedWindow();
        QVERIFY(window);
        ClickNode(*window, Database(*window, "Slow01"));
        QTRY_VERIFY_WITH_TIMEOUT(FirstPageWhileLoading(*window), 20000);
        QVERIFY(!g_Info->bFinish);

        ClickNode(*window, Database(*window, "Slow02"));
        QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(*window), 20000);
        // Only the new database's characters: the old loader stopped before
        // the new one started.
        const auto list = g_PlayList.get();
        QCOMPARE(list->Count(), 60);
        for (int i = 0; i < list->Count(); ++i)
            QVERIFY(list->At(i)->sUserID.rfind("Slow02-", 0) == 0);
        QVERIFY(list->bFull);
        QCOMPARE(window->lblCountPerPage->text(), QStringLiteral("共60条"));
        QCOMPARE(Cell(*window, 0, 3), QStringLiteral("Slow02--00001"));
    }

    void lastTickShowsFinalCount() {
        auto window = ListedWindow();
        QVERIFY(window);
        ClickNode(*window, Database(*window, "Slow01"));
        QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(*window), 30000);
        QCOMPARE(window->lblCountPerPage->text(), QStringLiteral("共1000条"));
        QCOMPARE(window->sePage->maxValue(), 20);
        QVERIFY(window->actFindPlay->isEnabled());
    }

    void closingWhileLoading() {
        auto window = ListedWindow();
        QVERIFY(window);
        ClickNode(*window, Database(*window, "Slow01"));
        QTRY_VERIFY_WITH_TIMEOUT(FirstPageWhileLoading(*window), 20000);
        QVERIFY(!g_Info->bFinish);

        QVERIFY(window->close());
        QVERIFY(g_bStop);  // the running loader was asked to stop, and waited for
        QVERIFY(!g_Info);  // the shared objects are released
        QVERIFY(!window->tmrLoad->isActive());
    }
};

KORVANE_MAINFRM_TEST_MAIN(TestMainfrmRunning)
#include "tst_mainfrm_running.moc"
