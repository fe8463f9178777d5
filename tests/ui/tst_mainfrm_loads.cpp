// The main window against the stand-in: the database listing, loads into the
// paged grid, the paging commands, searches, rankings, the reset and copying.
#include <QClipboard>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QTableWidgetSelectionRange>
#include <algorithm>
#include <memory>

#include "MainfrmFixture.h"

using namespace fixture;

namespace {

const QString kLoading = QStringLiteral("加载服务器数据库");
const QString kUnreachableHost = QStringLiteral("127.0.0.9");
// A listing that cannot connect says this, with the reason on the next line.
const QString kListingFailed = QStringLiteral("服务器连接失败或服务器没有对应的数据库！");

// Copies the Standin's logged batches and reports whether any of them holds text as a substring.
// An empty log gives false, so tests clear the log just before the command whose SQL they check,
// or batches from the earlier load could match.
bool AnyBatchContains(const testsupport::Standin& standin, const std::string& text) {
    const std::vector<std::string> batches = standin.loggedBatches();
    return std::any_of(batches.begin(), batches.end(), [&](const std::string& batch) {
        return batch.find(text) != std::string::npos;
    });
}

// Builds the 120 characters of Game01: 119 from the first prefix, plus the last entry of a second
// 120-long list with its name and user ID both set to a value holding an apostrophe. With pages of
// 50 rows, 120 gives three pages of 50, 50 and 20 rows, which the paging tests rely on.
std::vector<Character> Game01Characters() {
    std::vector<Character> characters = MakeCharacters("角色", 119);
    Character quoted = MakeCharacters("x", 120).back();
    quoted.name = "O'Brien";
    quoted.userID = "O'Brien";
    characters.push_back(quoted);
    return characters;
}

}  // namespace

// One Standin server serves every test function. It is started in initTestCase over freshly
// created databases and dropped in cleanupTestCase. Each test builds its own TfrmMain, but the
// connection globals and g_PlayList outlive the windows.
class TestMainfrmLoads : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::Standin> m_standin;
    // The characters Game01 was created with, kept so that expected cells and the expected ranking
    // order come from the same data the server holds.
    std::vector<Character> m_game01;

    // A window whose first server is listed, with the database nodes under it.
    std::unique_ptr<TfrmMain> ListedWindow() {
        // The window is on the heap so the helper can hand ownership to the caller, or return null
        // when the window is never exposed.
        auto window = std::make_unique<TfrmMain>();
        window->show();
        // QVERIFY can only be used in functions returning void, so failure is reported as null and
        // each caller checks it with QVERIFY.
        if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
        // Double-clicking the first server lists its databases, which gives the five character
        // databases as child nodes.
        DoubleClickNode(*window, window->tvDB->topLevelItem(0));
        return window;
    }

    // Clicks the database node and waits for its load to end.
    static void OpenDatabase(TfrmMain& window, const QString& name) {
        // Null when the listing made no node with that name, in which case the QVERIFY below
        // leaves the helper.
        QTreeWidgetItem* node = ChildNamed(window.tvDB->topLevelItem(0), name);
        QVERIFY(node);
        ClickNode(window, node);
        // A failing check here returns only from this helper; the calling test keeps running but
        // is already marked failed.
        QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(window), 20000);
    }

    // The value is set through the spin box and then applied by the jump action. A jump to the
    // page already on show redraws nothing, as pagingCommands checks.
    static void GoToPage(TfrmMain& window, int page) {
        window.sePage->setValue(page);
        window.actJumpTo->trigger();
    }

private slots:
    // Account and the five Log databases have no character table, so the listing must drop them.
    // The item rows give index 25 to three user IDs, one of them twice, plus one index-26 row that
    // the item search must not return.
    void initTestCase() {
        const std::string data = testsupport::makeTempDir();
        testsupport::createDatabase(data, "Account",
                                    "create table TBL_ACCOUNT (FLD_ACCOUNT nvarchar(30));");
        m_game01 = Game01Characters();
        testsupport::createDatabase(data, "Game01",
                                    GameDatabaseSql(m_game01, {{"角色-00005", 25, 0},
                                                               {"角色-00009", 25, 3},
                                                               {"角色-00009", 25, 2},
                                                               {"角色-00002", 25, 10},
                                                               {"角色-00003", 26, 4}}));
        testsupport::createDatabase(data, "Game02", GameDatabaseSql(MakeCharacters("Beta", 51)));
        // The counts sit around the page size: 50 fills exactly one page, 100 exactly two, and 101
        // spills one row onto a third.
        for (const int count : {50, 100, 101}) {
            // Sixteen bytes hold the five letters, the three zero-padded digits from %03d (50
            // becomes 050) and the terminator.
            char name[16];
            std::snprintf(name, sizeof name, "Count%03d", count);
            testsupport::createDatabase(data, name, GameDatabaseSql(MakeCharacters("C", count)));
        }
        for (int i = 1; i <= 5; ++i)
            testsupport::createDatabase(data, "Log0" + std::to_string(i),
                                        "create table TBL_LOG (FLD_TEXT nvarchar(30));");
        // Started only after every database exists, so the server sees them all from the start.
        m_standin = std::make_unique<testsupport::Standin>(testsupport::StandinOptions{data});
        // Top-level nodes follow this order: topLevelItem(0) is the Standin's entry and
        // topLevelItem(1) is the unreachable host on port 1.
        WriteConfig(
            {{m_standin->host(), m_standin->portText()}, {kUnreachableHost.toStdString(), "1"}});
    }

    // Stops the Standin after the last test function has run.
    void cleanupTestCase() { m_standin.reset(); }

    void listingKeepsDatabasesWithCharacters() {
        TfrmMain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // What the pop-up shows each time the listing lets the message loop run.
        QStringList shownWhileDisabled;
        bool bPopupEnabled = true;
        // A zero-interval timer fires each time the event loop gets to run. During the listing
        // that happens only when the listing itself lets the loop run, so each tick samples the
        // pop-up at one of those moments.
        QTimer probe;
        probe.setInterval(0);
        connect(&probe, &QTimer::timeout, [&] {
            // Ticks while the main window is enabled fall outside the listing and are ignored.
            if (window.isEnabled()) return;
            shownWhileDisabled << window.frmLoading->lbl1->text();
            bPopupEnabled = bPopupEnabled && window.frmLoading->isEnabled();
        });
        probe.start();

        QTreeWidgetItem* server = window.tvDB->topLevelItem(0);
        // A raw double click is sent, so the checks right after it see the pop-up and status
        // before the listing timer has finished.
        SendDoubleClick(window.tvDB->viewport(), NodeCentre(window, server));
        QVERIFY(window.frmLoading->isVisible());
        QCOMPARE(window.frmLoading->lbl1->text(), kLoading);
        QCOMPARE(window.statMainPanel0->text(), kLoading);
        // The listing is over once its timer is idle and the pop-up has been hidden; both must
        // hold.
        QTRY_VERIFY_WITH_TIMEOUT(!window.tmrLoadDB->isActive() && !window.frmLoading->isVisible(),
                                 20000);
        probe.stop();

        // Names: Account, Count050, Count100, Count101, Game01, Game02, Log01..05, master.
        QCOMPARE(ChildTexts(server),
                 QStringList({"Count050", "Count100", "Count101", "Game01", "Game02"}));
        // The server node is left expanded, and the window and the database search action are
        // enabled again.
        QVERIFY(server->isExpanded());
        QVERIFY(window.isEnabled());
        QVERIFY(window.actFindDB->isEnabled());
        // The status line keeps the loading text after the listing has ended.
        QCOMPARE(window.statMainPanel0->text(), kLoading);
        // The loop ran after the 1st and the 11th name, showing what was kept by then.
        QCOMPARE(shownWhileDisabled, QStringList({kLoading, kLoading + "(6/12)"}));
        QVERIFY2(bPopupEnabled, "the pop-up is drawn greyed with the main window");

        // A second double click finds database nodes and lists nothing.
        DoubleClickNode(window, server);
        // Five children afterwards means the repeat added no duplicate nodes.
        QCOMPARE(server->childCount(), 5);
    }

    void listingOfUnreachableServer() {
        auto window = ListedWindow();
        QVERIFY(window);
        // Game01 is opened first, so there is a current database for the shared connection to
        // return to after the failed listing.
        OpenDatabase(*window, "Game01");
        QTreeWidgetItem* unreachable = window->tvDB->topLevelItem(1);
        QCOMPARE(unreachable->text(0), kUnreachableHost);

        // Collects the text of each message box raised while it is alive; texts grows by one per
        // box.
        MessageBoxAnswer answer;
        DoubleClickNode(*window, unreachable);
        QCOMPARE(answer.texts.size(), 1);
        QVERIFY2(ToldWithReason(answer.texts.front(), kListingFailed),
                 qPrintable(answer.texts.front()));
        // The failed listing adds no nodes and leaves the window enabled.
        QCOMPARE(unreachable->childCount(), 0);
        QVERIFY(window->isEnabled());
        // The shared connection is back on the database the grid shows, to be
        // opened when a command needs it.
        QCOMPARE(g_sCurServer, m_standin->host());
        QCOMPARE(g_sCurDB, std::string("Game01"));
        QVERIFY(!g_conDB->connected());
        // Connecting with empty arguments reaches the database held in the globals, and the target
        // confirms it is Game01.
        QVERIFY(g_ServerList->ConnectToDB("", ""));
        QCOMPARE(g_conDB->target().database, std::string("Game01"));

        // A database of that server that cannot be connected: nothing loads,
        // and a message says so.
        auto* node = new QTreeWidgetItem(unreachable);
        node->setText(0, QStringLiteral("Game01"));
        ClickNode(*window, node);
        QCOMPARE(answer.texts.size(), 2);
        QVERIFY(answer.texts.back().startsWith(QStringLiteral("连接数据库失败！\n")));
        // The status names the unreachable host and the database even though nothing loaded, while
        // the commands and the tree stay usable.
        QCOMPARE(window->statMainPanel0->text(), QStringLiteral("当前数据库： 127.0.0.9--Game01"));
        QVERIFY(window->actFindPlay->isEnabled() && window->tvDB->isEnabled());
        QVERIFY(!window->tmrLoad->isActive());
        // A failed load leaves the grid at a single empty row.
        QCOMPARE(window->gridPlay->rowCount(), 1);
        QCOMPARE(Cell(*window, 0, 0), QString());
    }

    // Two entries on the standin's host: the first on its port, the second on
    // a port where nothing listens. Each node works with its own entry.
    void sharedHost_data() {
        // Each row runs one of the two paths against the second node: a listing or a database
        // load.
        QTest::addColumn<QString>("action");
        QTest::newRow("listing") << "listing";
        QTest::newRow("load") << "load";
    }
    void sharedHost() {
        QFETCH(QString, action);
        // Both entries use the same host and differ only by port.
        WriteConfig({{m_standin->host(), m_standin->portText()}, {m_standin->host(), "1"}});
        // The guard restores the two-entry config from initTestCase whenever this test leaves,
        // even after a failed check returns early, so later tests still find the unreachable host
        // second.
        const auto restoreConfig = qScopeGuard([this] {
            WriteConfig({{m_standin->host(), m_standin->portText()},
                         {kUnreachableHost.toStdString(), "1"}});
        });
        TfrmMain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The second node is the entry whose port has nothing listening.
        QTreeWidgetItem* second = window.tvDB->topLevelItem(1);

        if (action == "listing") {
            MessageBoxAnswer answer;
            DoubleClickNode(window, second);
            QCOMPARE(answer.texts.size(), 1);
            QVERIFY2(ToldWithReason(answer.texts.front(), kListingFailed),
                     qPrintable(answer.texts.front()));
            QCOMPARE(second->childCount(), 0);
        } else {
            auto* node = new QTreeWidgetItem(second);
            node->setText(0, QStringLiteral("Game01"));
            MessageBoxAnswer answer;
            ClickNode(window, node);
            QCOMPARE(answer.texts.size(), 1);
            QVERIFY(answer.texts.front().startsWith(QStringLiteral("连接数据库失败！\n")));
            // Even after the failure message, the load path is waited on until the window is idle.
            QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(window), 20000);
            QCOMPARE(window.gridPlay->rowCount(), 1);
            QCOMPARE(Cell(window, 0, 0), QString());
            // The connection targets port 1, so the load went to the second entry rather than to
            // the first entry with the same host.
            QCOMPARE(g_conDB->target().port, std::string("1"));
        }
        // Nodes and status line tell the two entries apart.
        const QString sHost = QString::fromStdString(m_standin->host());
        // With distinct hosts a node shows the host alone, as the unreachable-host test reads;
        // when hosts are shared, both nodes show the host, a comma and the port.
        QCOMPARE(window.tvDB->topLevelItem(0)->text(0),
                 sHost + u',' + QString::fromStdString(m_standin->portText()));
        QCOMPARE(second->text(0), sHost + QStringLiteral(",1"));
        // The status line uses the same host-and-port form, followed by the database name.
        if (action == "load")
            QCOMPARE(window.statMainPanel0->text(),
                     QStringLiteral("当前数据库： ") + sHost + QStringLiteral(",1--Game01"));
    }

    void clickLoadsDatabase() {
        auto window = ListedWindow();
        QVERIFY(window);
        // Stale search text is set so the check below shows that opening a database clears it.
        window->edtPlay->setText(QStringLiteral("old search"));
        OpenDatabase(*window, "Game01");
        QCOMPARE(window->statMainPanel0->text(), QStringLiteral("当前数据库： 127.0.0.1--Game01"));
        QCOMPARE(window->edtPlay->text(), QString());
        // 120 characters with 50 per page need three pages: 50 + 50 + 20.
        QCOMPARE(window->lblCountPerPage->text(), QStringLiteral("共120条"));
        QCOMPARE(window->lblMAXPage->text(), PageLabel(3));
        QCOMPARE(window->gridPlay->rowCount(), 50);
        const Character& first = m_game01.front();
        // Row number, name, account and user ID come first, then the three values MakeCharacters
        // gives the first character. Column 7 is empty because it is the ranking column and no
        // ranking is active.
        const QStringList expected = {"1",
                                      QString::fromStdString(first.name),
                                      QString::fromStdString(first.account),
                                      QString::fromStdString(first.userID),
                                      "1",
                                      "1",
                                      "2",
                                      ""};
        for (int column = 0; column < 8; ++column)
            QCOMPARE(Cell(*window, 0, column), expected[column]);
        // bFull marks the whole table as held in memory, which lets a currency ranking sort
        // without a query.
        QVERIFY(g_PlayList.get()->bFull);
        // Once the load has ended, every action of the window is enabled again, and the tree too.
        for (QAction* action : window->actions())
            QVERIFY2(action->isEnabled(), qPrintable(action->objectName()));
        QVERIFY(window->tvDB->isEnabled());
    }

    // Each start on a window that shows Game01's 120 characters: the labels
    // read 0 at once, before the first tick of the progress timer.
    void labelsReadZeroWhenALoadStarts_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("click another database") << "click";
        // Adds rows for the search and ranking commands, which StartSearchOrRanking starts.
        AddSearchAndRankingRows();
    }
    void labelsReadZeroWhenALoadStarts() {
        QFETCH(QString, command);
        auto window = ListedWindow();
        QVERIFY(window);
        OpenDatabase(*window, "Game01");
        QCOMPARE(window->lblCountPerPage->text(), QStringLiteral("共120条"));

        if (command == "click")
            ClickNode(*window, ChildNamed(window->tvDB->topLevelItem(0), "Game02"));
        else
            StartSearchOrRanking(*window, command, command == "search" ? "角色" : "25");
        // Checked straight after the start, before the event loop runs, so the progress timer
        // cannot yet have ticked: count 0 and one page.
        QCOMPARE(window->lblCountPerPage->text(), QStringLiteral("共0条"));
        QCOMPARE(window->lblMAXPage->text(), PageLabel(1));
        // The load is waited out so the window is not destroyed mid-load.
        QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(*window), 20000);
    }

    void doubleClickOnDatabaseLoadsThroughItsFirstClick() {
        auto window = ListedWindow();
        QVERIFY(window);
        QTreeWidgetItem* game02 =
            ChildNamed(window->tvDB->topLevelItem(0), QStringLiteral("Game02"));
        // The first press of the double click acts as a single click and starts Game02's load
        // before the double click is handled.
        SendDoubleClick(window->tvDB->viewport(), NodeCentre(*window, game02));
        // The load of the first click switched the tree off; the double click
        // still shows the pop-up and arms the listing, which lists nothing.
        QVERIFY(window->frmLoading->isVisible());
        QVERIFY(window->tmrLoadDB->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(!window->tmrLoadDB->isActive() && !window->frmLoading->isVisible(),
                                 20000);
        QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(*window), 20000);
        // The listing's loading text overwrites the status line the load had written.
        QCOMPARE(window->statMainPanel0->text(), kLoading);
        // The load still completes for Game02's 51 characters, while the listing adds nothing
        // under Game02 and nothing new under the server.
        QCOMPARE(window->lblCountPerPage->text(), QStringLiteral("共51条"));
        QCOMPARE(game02->childCount(), 0);
        QCOMPARE(window->tvDB->topLevelItem(0)->childCount(), 5);
    }

    void pageBoundaries_data() {
        QTest::addColumn<QString>("database");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("rowsOnLastPage");
        // Each row is a count and the pages it needs at 50 per page, with what is left for the
        // last page: 51 gives 2 pages with 1 row, and 101 gives 3 pages with 1 row.
        QTest::newRow("50") << "Count050" << 50 << 1 << 50;
        QTest::newRow("51") << "Game02" << 51 << 2 << 1;
        QTest::newRow("100") << "Count100" << 100 << 2 << 50;
        QTest::newRow("101") << "Count101" << 101 << 3 << 1;
    }
    void pageBoundaries() {
        QFETCH(QString, database);
        QFETCH(int, count);
        QFETCH(int, pages);
        QFETCH(int, rowsOnLastPage);
        auto window = ListedWindow();
        QVERIFY(window);
        OpenDatabase(*window, database);
        QCOMPARE(window->lblCountPerPage->text(), QStringLiteral("共%1条").arg(count));
        QCOMPARE(window->lblMAXPage->text(), PageLabel(pages));
        QCOMPARE(window->sePage->maxValue(), pages);
        // Steps forward pages - 1 times from page 1 to reach the last page.
        for (int page = 2; page <= pages; ++page) window->actNext->trigger();
        QCOMPARE(window->gridPlay->rowCount(), rowsOnLastPage);
        // The last page starts at row (pages - 1) * PAGE_SIZE + 1; for 101 rows that is 2 * 50 + 1
        // = 101.
        QCOMPARE(Cell(*window, 0, 0), QString::number((pages - 1) * PAGE_SIZE + 1));
        // Next on the last page moves nowhere and writes the last-page status instead.
        window->actNext->trigger();
        QCOMPARE(window->statMainPanel0->text(), QStringLiteral("已是最后一页"));
    }

    void pagingCommands() {
        auto window = ListedWindow();
        QVERIFY(window);
        OpenDatabase(*window, "Game01");
        const QString loaded = window->statMainPanel0->text();
        // The spin box's own line edit lets the test type values that the spin box has not yet
        // clamped or parsed.
        auto* pageText = window->sePage->findChild<QLineEdit*>();

        window->actNext->trigger();
        QCOMPARE(Cell(*window, 0, 0), QStringLiteral("51"));
        QCOMPARE(window->sePage->value(), 2);
        QCOMPARE(window->statMainPanel0->text(), loaded);  // a page change writes nothing
        window->actNext->trigger();
        // Page 3 of 120 holds 120 - 100 = 20 rows.
        QCOMPARE(window->gridPlay->rowCount(), 20);
        QCOMPARE(window->sePage->value(), 3);

        // A jump to the page on show, with the list unchanged, redraws nothing.
        window->gridPlay->item(0, 1)->setText(QStringLiteral("marker"));
        window->actJumpTo->trigger();
        QCOMPARE(Cell(*window, 0, 1), QStringLiteral("marker"));
        QCOMPARE(window->statMainPanel0->text(), loaded);

        pageText->setText(QStringLiteral("9"));  // typed: no clamping before leaving
        window->actJumpTo->trigger();
        // Page 9 is beyond the 3 pages and 0 is below page 1; each gives its status message
        // instead of a move.
        QCOMPARE(window->statMainPanel0->text(), QStringLiteral("已是最后一页"));
        pageText->setText(QStringLiteral("0"));
        window->actJumpTo->trigger();
        QCOMPARE(window->statMainPanel0->text(), QStringLiteral("已是第一页"));
        pageText->setText(QStringLiteral("2"));
        window->actJumpTo->trigger();
        QCOMPARE(Cell(*window, 0, 0), QStringLiteral("51"));
        pageText->setText(QStringLiteral("abc"));  // no number: the minimum, page 1
        window->actJumpTo->trigger();
        QCOMPARE(Cell(*window, 0, 0), QStringLiteral("1"));
        // Prior on page 1 only writes the first-page status, and the grid keeps row 1.
        window->actPrior->trigger();
        QCOMPARE(window->statMainPanel0->text(), QStringLiteral("已是第一页"));
        QCOMPARE(Cell(*window, 0, 0), QStringLiteral("1"));
    }

    // Each command is started on page 3 of Game01.
    void currentPageAcrossLoads_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("firstID");
        QTest::addColumn<int>("rows");
        // Count101 also has a page 3, holding a single row whose number is 101.
        QTest::newRow("click another database keeps the page")
            << "click Count101" << 3 << "101" << 1;
        // Count100 has only two pages: the spin box still reads 3, but the grid is drawn as one
        // empty row.
        QTest::newRow("click, page beyond the list drawn empty")
            << "click Count100" << 3 << "" << 1;
        // The reset reloads Game01 and stays on page 3: its 20 rows begin with 101.
        QTest::newRow("reset keeps the page") << "reset" << 3 << "101" << 20;
        QTest::newRow("search starts on page 1") << "search" << 1 << "1" << 50;
        // The ranking's first row is not checked, because an empty firstID skips the check for
        // every command except a click.
        QTest::newRow("ranking starts on page 1") << "rank" << 1 << "" << 50;
    }
    void currentPageAcrossLoads() {
        QFETCH(QString, command);
        QFETCH(int, page);
        QFETCH(QString, firstID);
        QFETCH(int, rows);
        auto window = ListedWindow();
        QVERIFY(window);
        OpenDatabase(*window, "Game01");
        GoToPage(*window, 3);
        QCOMPARE(Cell(*window, 0, 0), QStringLiteral("101"));

        if (command.startsWith("click ")) {
            OpenDatabase(*window, command.mid(6));
        } else {
            if (command == "reset")
                window->actResetFind->trigger();
            else if (command == "search")
                window->edtPlay->setText(QStringLiteral("角色")), window->actFindPlay->trigger();
            else
                window->actSvrMoneyRank->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(*window), 20000);
        }
        QCOMPARE(window->sePage->value(), page);
        QCOMPARE(window->gridPlay->rowCount(), rows);
        // For clicks an empty firstID is checked too, meaning the cell must be empty.
        if (!firstID.isEmpty() || command.startsWith("click"))
            QCOMPARE(Cell(*window, 0, 0), firstID);
    }

    void searchByNameOrUserID_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("userIDs");
        QTest::addColumn<QString>("condition");  // as the loader sends it
        // Spaces around the text are trimmed away before it goes into the condition. The name is
        // matched as a fragment and the user ID only as a whole, giving these ten characters.
        QTest::newRow("name part")
            << "  角色01 "
            << QStringList{"角色-00010", "角色-00011", "角色-00012", "角色-00013", "角色-00014",
                           "角色-00015", "角色-00016", "角色-00017", "角色-00018", "角色-00019"}
            << "where FLD_CHARACTER like '%角色01%' or FLD_USERID='角色01' ";
        QTest::newRow("exact user id")
            << "角色-00007" << QStringList{"角色-00007"}
            << "where FLD_CHARACTER like '%角色-00007%' or FLD_USERID='角色-00007' ";
        // A user-ID prefix matches no name and equals no user ID, so nothing is found; the
        // condition checked is only the user-ID part.
        QTest::newRow("user id prefix finds nothing")
            << "角色-0000" << QStringList{} << "FLD_USERID='角色-0000' ";
        // The apostrophe is doubled both in the like pattern and in the user-ID comparison.
        QTest::newRow("quote doubled in both places")
            << "O'Brien" << QStringList{"O'Brien"}
            << "where FLD_CHARACTER like '%O''Brien%' or FLD_USERID='O''Brien' ";
    }
    void searchByNameOrUserID() {
        QFETCH(QString, text);
        QFETCH(QStringList, userIDs);
        QFETCH(QString, condition);
        auto window = ListedWindow();
        QVERIFY(window);
        OpenDatabase(*window, "Game01");
        // The log is cleared so only batches sent by this search can match the condition.
        m_standin->clearLog();
        window->edtPlay->setText(text);
        window->actFindPlay->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(*window), 20000);

        QStringList shown;
        for (int row = 0; row < window->gridPlay->rowCount(); ++row) {
            // Empty cells are skipped, so the single empty row shown for no results adds nothing
            // to the list.
            if (!Cell(*window, row, 3).isEmpty()) shown << Cell(*window, row, 3);
        }
        QCOMPARE(shown, userIDs);
        QCOMPARE(window->lblCountPerPage->text(), QStringLiteral("共%1条").arg(userIDs.size()));
        QCOMPARE(window->lblMAXPage->text(), PageLabel(1));
        // A name search leaves the ranking column without a title.
        QCOMPARE(RankTitle(*window), QString());
        QVERIFY(AnyBatchContains(*m_standin, condition.toStdString()));
        // After a search only part of the table is in memory, so a later ranking has to reload it.
        QVERIFY(!g_PlayList.get()->bFull);
    }

    // Whitespace-only search text sends no query but still resets the page to 1 and the grid to
    // one row.
    void blankSearchStartsNothing() {
        auto window = ListedWindow();
        QVERIFY(window);
        OpenDatabase(*window, "Game01");
        GoToPage(*window, 2);
        m_standin->clearLog();
        window->edtPlay->setText(QStringLiteral(" \t "));
        window->actFindPlay->trigger();
        QCOMPARE(window->sePage->value(), 1);
        QCOMPARE(window->gridPlay->rowCount(), 1);
        // The count label, the load state and the 120 characters in memory are all left as they
        // were.
        QCOMPARE(window->lblCountPerPage->text(), QStringLiteral("共120条"));
        QVERIFY(LoadIdle(*window));
        QCOMPARE(g_PlayList.get()->Count(), 120);
        QVERIFY(m_standin->loggedBatches().empty());
    }

    void searchByItemIndex_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("rows");  // user id and count
        QTest::addColumn<QString>("status");
        QTest::newRow("largest count first")
            << " 25 " << QStringList{"角色-00002:10", "角色-00009:5", "角色-00005:1"} << "";
        QTest::newRow("not a whole number")
            << "25 or 1=1" << QStringList{} << "物品Index必须是整数！";
    }
    void searchByItemIndex() {
        QFETCH(QString, text);
        QFETCH(QStringList, rows);
        QFETCH(QString, status);
        auto window = ListedWindow();
        QVERIFY(window);
        OpenDatabase(*window, "Game01");
        // Clearing the status first makes the empty status expected after a valid search
        // meaningful.
        window->ShowStatus(QString());
        m_standin->clearLog();
        // Index 1 of the key-type box makes the search text an item index, as the rank title and
        // the FLD_INDEX condition show.
        window->cbbKeyType->setCurrentIndex(1);
        window->edtPlay->setText(text);
        window->actFindPlay->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(*window), 20000);

        QCOMPARE(window->statMainPanel0->text(), status);
        if (rows.isEmpty()) {
            QVERIFY(m_standin->loggedBatches().empty());
            QCOMPARE(window->gridPlay->rowCount(), 1);
            return;
        }
        QCOMPARE(RankTitle(*window), QStringLiteral("物品25"));
        QStringList shown;
        for (int row = 0; row < window->gridPlay->rowCount(); ++row)
            shown << Cell(*window, row, 3) + ":" + Cell(*window, row, 7);
        QCOMPARE(shown, rows);
        QVERIFY(AnyBatchContains(*m_standin, "where FLD_INDEX=25 "));
    }

    void currencyRanking_data() {
        QTest::addColumn<bool>("afterSearch");
        QTest::addColumn<int>("moneyType");
        // The currency number picks money[moneyType - 1]: type 1 reads index 0 and type 100 reads
        // index 99.
        QTest::newRow("complete list, currency 1, in memory") << false << 1;
        QTest::newRow("complete list, currency 100, in memory") << false << 100;
        QTest::newRow("after a search, reloaded") << true << 1;
    }
    void currencyRanking() {
        QFETCH(bool, afterSearch);
        QFETCH(int, moneyType);
        auto window = ListedWindow();
        QVERIFY(window);
        OpenDatabase(*window, "Game01");
        // A search first leaves only part of the list in memory, which should force the ranking to
        // reload the table.
        if (afterSearch) {
            window->edtPlay->setText(QStringLiteral("角色01"));
            window->actFindPlay->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(*window), 20000);
        }
        m_standin->clearLog();
        window->seMoneyType->setValue(moneyType);
        window->actSvrMoneyRank->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(*window), 20000);

        QCOMPARE(RankTitle(*window), QStringLiteral("货币%1").arg(moneyType));
        QCOMPARE(window->lblCountPerPage->text(), QStringLiteral("共120条"));
        // Descending by the currency; equal amounts keep the table's order.
        std::vector<Character> expected = m_game01;
        const std::size_t index = static_cast<std::size_t>(moneyType - 1);
        // stable_sort reproduces the rule that equal amounts keep the table's order.
        std::stable_sort(expected.begin(), expected.end(),
                         [index](const Character& a, const Character& b) {
                             return a.money[index] > b.money[index];
                         });
        for (int row = 0; row < PAGE_SIZE; ++row) {
            QCOMPARE(Cell(*window, row, 3), QString::fromStdString(expected[row].userID));
            QCOMPARE(Cell(*window, row, 7), QString::number(expected[row].money[index]));
        }
        // A batch naming the character table means the list was reloaded. The complete list is
        // ranked in memory, while the partial list left by a search is reloaded.
        const bool reloaded = AnyBatchContains(*m_standin, "TBL_CHARACTER");
        QCOMPARE(reloaded, afterSearch);
        // The reload drops the search's like condition and ranks the whole table.
        if (afterSearch) QVERIFY(!AnyBatchContains(*m_standin, "like"));

        // The reset of the ranked complete list keeps its order and drops the column.
        m_standin->clearLog();
        window->actResetFind->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(*window), 20000);
        QCOMPARE(RankTitle(*window), QString());
        // The reset keeps the ranked order and empties the ranking column, all without a query.
        QCOMPARE(Cell(*window, 0, 3), QString::fromStdString(expected[0].userID));
        QCOMPARE(Cell(*window, 0, 7), QString());
        QVERIFY(m_standin->loggedBatches().empty());
    }

    void copyTopSelectedRow() {
        auto window = ListedWindow();
        QVERIFY(window);
        QClipboard* clipboard = QGuiApplication::clipboard();
        // The clipboard is primed, so the empty text after copying from an empty grid shows the
        // copy really ran.
        clipboard->setText(QStringLiteral("before"));
        window->actCopyName->trigger();
        QCOMPARE(clipboard->text(), QString());  // nothing shown: the empty text

        OpenDatabase(*window, "Game01");
        // The selection covers rows 2 to 6 and columns 0 to 4; copying takes the top selected row,
        // row 2, so m_game01[2] is expected.
        window->gridPlay->setRangeSelected(QTableWidgetSelectionRange(2, 0, 6, 4), true);
        window->actCopyName->trigger();
        QCOMPARE(clipboard->text(), QString::fromStdString(m_game01[2].name));
        window->actCopyUserID->trigger();
        QCOMPARE(clipboard->text(), QString::fromStdString(m_game01[2].userID));
        // SelectedUserID reads that same top selected row.
        QCOMPARE(window->SelectedUserID(), QString::fromStdString(m_game01[2].userID));
    }
};

KORVANE_MAINFRM_TEST_MAIN(TestMainfrmLoads)
#include "tst_mainfrm_loads.moc"
