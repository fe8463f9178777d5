// The main window when the database server dies in the middle of a load, a
// re-sort, an item ranking, a currency total and a database listing, when a
// load, ranking or listing cannot connect, when a server accepts and never
// answers (and what a click on a database draws meanwhile), and when the
// window is closed during each kind of work. Every statement sent in the
// whole run must be a read.
#include <QDialog>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "MainfrmFixture.h"
#include "support/ResettingServer.h"
#include "support/SilentServer.h"
#include "support/StatementAudit.h"
#include "ui/ServerMoneyfrm.h"

using namespace fixture;

namespace {

constexpr int kCharacters = 1000;
const QString kDatabase = QStringLiteral("Faults01");
const std::string kSecondPass = "select FLD_ID, FLD_CHARACTER";  // not "select top 50 ..."
const std::string kItemStatement = "where FLD_INDEX=7 ";
const std::string kTotalStatement = "select FLD_MONEY from TBL_CHARACTER";
const std::string kTableProbe = "sysobjects";
// Nothing listens on port 1 of this loopback address: a connection there is
// refused at once.
const std::string kDownHost = "127.0.0.9";
// The connection's login time-out.
constexpr qint64 kLoginTimeOutMs = 15000;

// Runs an action once, from the event loop, as soon as the stand-in has
// received a statement holding the text (never for an empty text); the
// window may be inside a modal loop or a handler by then.
class WhenLogged {
public:
    WhenLogged(const testsupport::Standin& standin, std::string part, std::function<void()> action)
        : m_standin(standin), m_part(std::move(part)), m_action(std::move(action)) {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        if (!m_part.empty()) m_timer.start();
    }
    bool done() const { return m_done; }

private:
    void Poll() {
        for (const std::string& batch : m_standin.loggedBatches()) {
            if (batch.find(m_part) == std::string::npos) continue;
            m_timer.stop();
            m_done = true;
            m_action();
            return;
        }
    }

    const testsupport::Standin& m_standin;
    std::string m_part;
    std::function<void()> m_action;
    QTimer m_timer;
    bool m_done = false;
};

// Ends the currency total window once its totaller has finished, keeping
// the caption it ended with.
class CloseTotalWhenFinished {
public:
    CloseTotalWhenFinished() {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // Not before the first tick, which shows the caption with a state.
            if (!frmServerMoney || !g_Info || !g_Info->bFinish ||
                !frmServerMoney->windowTitle().contains(u'（') ||
                frmServerMoney->windowTitle().contains(QStringLiteral("计算中")))
                return;
            caption = frmServerMoney->windowTitle();
            frmServerMoney->reject();
        });
        m_timer.start();
    }
    QString caption;

private:
    QTimer m_timer;
};

// Ends every modal window but a message box while it lives, keeping titles.
class DialogCloser {
public:
    DialogCloser() {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || qobject_cast<QMessageBox*>(dialog)) return;
            titles << dialog->windowTitle();
            dialog->reject();
        });
        m_timer.start();
    }
    QStringList titles;

private:
    QTimer m_timer;
};

// Notes what the count label and the grid showed each time they were
// painted (the grid by the user id of its first row), whether the silent
// server had been reached by then, and the cursor then shown.
class Paints : public QObject {
public:
    struct Paint {
        QString text;
        int accepted;
        std::optional<Qt::CursorShape> cursor;  // none: no override cursor
    };

    Paints(TfrmMain& window, const testsupport::SilentServer& silent)
        : m_window(window), m_silent(silent) {
        window.lblCountPerPage->installEventFilter(this);
        window.gridPlay->viewport()->installEventFilter(this);
    }
    ~Paints() override {
        m_window.lblCountPerPage->removeEventFilter(this);
        m_window.gridPlay->viewport()->removeEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        const QCursor* cursor = QApplication::overrideCursor();
        const Paint paint{watched == m_window.lblCountPerPage ? m_window.lblCountPerPage->text()
                                                              : Cell(m_window, 0, 3),
                          m_silent.acceptedCount(),
                          cursor ? std::optional(cursor->shape()) : std::nullopt};
        (watched == m_window.lblCountPerPage ? label : grid).push_back(paint);
        return false;
    }

    // The first paint showing this text before the server was reached.
    static const Paint* BeforeConnect(const std::vector<Paint>& paints, const QString& text) {
        for (const Paint& paint : paints)
            if (paint.text == text && paint.accepted == 0) return &paint;
        return nullptr;
    }

    std::vector<Paint> label;
    std::vector<Paint> grid;

private:
    TfrmMain& m_window;
    const testsupport::SilentServer& m_silent;
};

}  // namespace

class TestFaultsServer : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::Standin> m_standin;
    std::vector<std::string> m_batches;  // of earlier stand-in runs, for the audit
    bool m_killed = false;

    std::unique_ptr<TfrmMain> ShownWindow() {
        auto window = std::make_unique<TfrmMain>();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
        return window;
    }

    QTreeWidgetItem* Server(TfrmMain& window) { return window.tvDB->topLevelItem(0); }
    QTreeWidgetItem* Database(TfrmMain& window) { return ChildNamed(Server(window), kDatabase); }

    // Lists the server's databases and loads the whole database.
    bool LoadedWindow(std::unique_ptr<TfrmMain>& window) {
        MessageBoxAnswer answer;
        window = ShownWindow();
        if (!window) return false;
        DoubleClickNode(*window, Server(*window));
        if (!Database(*window)) return false;
        ClickNode(*window, Database(*window));
        const bool loaded = QTest::qWaitFor([&] { return LoadIdle(*window); }, 30000) &&
                            g_PlayList.get()->Count() == kCharacters;
        KeepLog();  // the work to interrupt starts on an empty log
        return loaded;
    }

    void Kill() {
        m_standin->kill();
        m_killed = true;
    }

    bool Logged(const std::string& part) const {
        const auto batches = m_standin->loggedBatches();
        return std::any_of(batches.begin(), batches.end(), [&](const std::string& batch) {
            return batch.find(part) != std::string::npos;
        });
    }

    void KeepLog() {
        const auto batches = m_standin->loggedBatches();
        m_batches.insert(m_batches.end(), batches.begin(), batches.end());
        m_standin->clearLog();
    }

    // Starts one kind of work in the window the way the user does. The total
    // runs in its own modal window, so the action returns once that closes.
    static void StartWork(TfrmMain& window, const QString& kind) {
        if (kind == "load") {
            ClickNode(window, ChildNamed(window.tvDB->topLevelItem(0), kDatabase));
        } else if (kind == "re-sort") {
            window.seMoneyType->setValue(100);
            window.actSvrMoneyRank->trigger();
        } else if (kind == "item ranking") {
            StartSearchOrRanking(window, kind, "7");
        } else if (kind == "total") {
            window.actServerMoney->trigger();
        } else if (kind == "listing") {
            DoubleClickNode(window, window.tvDB->topLevelItem(0));
        }
    }

private slots:
    void initTestCase() {
        const std::string data = testsupport::makeTempDir();
        std::vector<std::tuple<std::string, int, int>> items;
        const auto characters = MakeCharacters("Faults01-", kCharacters);
        for (int i = 0; i < kCharacters; i += 3) items.emplace_back(characters[i].userID, 7, i % 4);
        // The detail window reads these columns as well.
        const std::string detailColumns =
            "alter table TBL_CHARACTER add column FLD_PKPOINT int;"
            "alter table TBL_CHARACTER add column FLD_EXP int;"
            "alter table TBL_CHARACTER add column FLD_MAPNAME nvarchar(20);"
            "alter table TBL_CHARACTER add column FLD_CX nvarchar(10);"
            "alter table TBL_CHARACTER add column FLD_CY nvarchar(10);"
            "alter table TBL_CHARACTER add column FLD_SYSVAR varbinary(400);"
            "alter table TBL_CHARACTER add column FLD_UVAR varbinary(1020);";
        testsupport::createDatabase(data, "Faults01",
                                    GameDatabaseSql(characters, items) + detailColumns);
        // Databases probed before Faults01 in name order, so a listing can be
        // cut in its middle.
        for (const char* name : {"Aux01", "Aux02", "Aux03"})
            testsupport::createDatabase(data, name, "create table Other (x int);");
        testsupport::StandinOptions options{data};
        options.rowDelayUs = 1000;  // the second pass of a load takes about a second
        m_standin = std::make_unique<testsupport::Standin>(options);
        QVERIFY(testsupport::ListensOnLoopbackOnly(m_standin->port()));
        WriteConfig({{m_standin->host(), m_standin->portText()}});
    }

    void cleanupTestCase() {
        KeepLog();
        const auto writes = testsupport::NonReadingBatches(m_batches);
        QVERIFY2(writes.empty(), writes.empty() ? "" : writes.front().c_str());
        QVERIFY(!m_batches.empty());
        m_standin.reset();
    }

    void init() { m_standin->clearLog(); }
    void cleanup() {
        KeepLog();
        // A test that failed before the restart must not leave the next one
        // without a server.
        if (std::exchange(m_killed, false)) m_standin->restart();
    }

    // One row per kind of work, with the statement that is under way when the
    // fault strikes (the re-sort sends none).
    static void AddWorkKinds() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("statement");
        QTest::newRow("load") << "load" << QString::fromStdString(kSecondPass);
        QTest::newRow("re-sort") << "re-sort" << QString();
        QTest::newRow("item ranking") << "item ranking" << QString::fromStdString(kItemStatement);
        QTest::newRow("total") << "total" << QString::fromStdString(kTotalStatement);
        QTest::newRow("listing") << "listing" << QString::fromStdString(kTableProbe);
    }

    // A window ready for that work: a listing starts from the bare tree,
    // everything else from a loaded database.
    bool WindowFor(const QString& kind, std::unique_ptr<TfrmMain>& window) {
        if (kind != "listing") return LoadedWindow(window);
        window = ShownWindow();
        return window != nullptr;
    }

    void serverDiesMidWork_data() { AddWorkKinds(); }
    void serverDiesMidWork() {
        QFETCH(QString, kind);
        QFETCH(QString, statement);
        std::unique_ptr<TfrmMain> window;
        QVERIFY(WindowFor(kind, window));
        MessageBoxAnswer answer;  // no box may stay open
        CloseTotalWhenFinished closeTotal;
        WhenLogged killer(*m_standin, statement.toStdString(), [this] { Kill(); });
        if (statement.isEmpty()) Kill();  // the re-sort sends nothing
        StartWork(*window, kind);

        QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(*window), 60000);
        QVERIFY(statement.isEmpty() || killer.done());
        QVERIFY(window->isEnabled());
        QVERIFY(window->tvDB->isEnabled());
        QVERIFY(window->actFindPlay->isEnabled());
        QVERIFY(!window->frmLoading->isVisible());
        QVERIFY(!QApplication::activeModalWidget());
        const auto list = g_PlayList.get();
        // What the window says of the work the cut ended short.
        const QString status = window->statMainPanel0->text();
        if (kind == "load") {
            // The first page arrived before the cut and is on show.
            QCOMPARE(list->Count(), PAGE_SIZE);
            QVERIFY(!list->bFull);
            QCOMPARE(window->lblCountPerPage->text(), QStringLiteral("共50条"));
            QCOMPARE(status, QStringLiteral(
                                 "加载中断：读取全部角色的查询失败，只读取到50条，列表不完整！"));
            QCOMPARE(Cell(*window, 0, 3), QStringLiteral("Faults01--00001"));
            QCOMPARE(Cell(*window, PAGE_SIZE - 1, 3), QStringLiteral("Faults01--00050"));
        } else if (kind == "re-sort") {
            QCOMPARE(list->Count(), kCharacters);  // in memory: nothing to lose
            QCOMPARE(Cell(*window, 0, 3), QStringLiteral("Faults01--01000"));
        } else if (kind == "item ranking") {
            QCOMPARE(
                status,
                QStringLiteral("物品排行中断：只统计到%1个角色，排行不完整！").arg(list->Count()));
        } else if (kind == "total") {
            QCOMPARE(closeTotal.caption, QStringLiteral("本服货币（统计中断，总额不完整）"));
        } else if (kind == "listing") {
            QCOMPARE(status, QStringLiteral("数据库列表加载中断，列表不完整！"));
        }

        m_standin->restart();
        m_killed = false;
        if (!Database(*window)) DoubleClickNode(*window, Server(*window));
        QVERIFY(Database(*window));
        ClickNode(*window, Database(*window));
        QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(*window), 30000);
        QCOMPARE(g_PlayList.get()->Count(), kCharacters);
        QVERIFY(g_PlayList.get()->bFull);
        QCOMPARE(window->lblCountPerPage->text(), QStringLiteral("共1000条"));

        // The detail window reads on the main thread's own connection, which
        // died with the server.
        DialogCloser detail;
        window->gridPlayDblClick();
        QCOMPARE(detail.titles.size(), 1);
        QVERIFY(answer.texts.isEmpty());
        QVERIFY(window->close());
    }

    // Each command meets a server that is down while page 2 of a search
    // shows Faults01's characters: the click asks for a database of a host
    // where nothing listens; the others go on with the shared connection,
    // which a listing left closed, after its server has died. In the "died"
    // rows nothing closed it: it still looks open when its server dies, and
    // only the worker's own connect finds the server gone.
    void failedConnectionEmptiesTheList_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("click another database") << "click";
        QTest::newRow("click while a load runs") << "click during a load";
        AddSearchAndRankingRows();
        for (const char* command : {"click", "search", "currency ranking", "item ranking", "reset"})
            QTest::newRow(qPrintable(QStringLiteral("%1, the server died").arg(command)))
                << QStringLiteral("died ") + command;
    }
    void failedConnectionEmptiesTheList() {
        QFETCH(QString, command);
        const bool bDied = command.startsWith(QStringLiteral("died "));
        if (bDied) command.remove(0, 5);
        WriteConfig({{m_standin->host(), m_standin->portText()}, {kDownHost, "1"}});
        const auto restoreConfig = qScopeGuard([this] {
            WriteConfig({{m_standin->host(), m_standin->portText()}});
        });
        std::unique_ptr<TfrmMain> window;
        QVERIFY(LoadedWindow(window));
        StartSearchOrRanking(*window, "search", "Faults01-");
        QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(*window), 30000);
        QVERIFY(!g_PlayList.get()->bFull);
        window->actNext->trigger();
        QCOMPARE(Cell(*window, 0, 3), QStringLiteral("Faults01--00051"));
        QTreeWidgetItem* downServer = window->tvDB->topLevelItem(1);
        const bool bClick = command.startsWith(QStringLiteral("click"));
        if (bDied) {
            Kill();
            QVERIFY(g_conDB->connected());
        } else if (!bClick) {
            MessageBoxAnswer listingFailed;
            DoubleClickNode(*window, downServer);
            QVERIFY(!g_conDB->connected());
            Kill();
        }

        if (command == "click during a load") {
            KeepLog();
            window->actResetFind->trigger();
            // The first page is in and the rest on its way.
            QTRY_VERIFY_WITH_TIMEOUT(window->tvDB->isEnabled() && Logged(kSecondPass), 30000);
            QVERIFY(!g_Info->bFinish);
        }
        MessageBoxAnswer answer;
        if (bClick) {
            // A died row clicks the database on show, of the server that died.
            auto* node = bDied ? Database(*window) : new QTreeWidgetItem(downServer);
            node->setText(0, kDatabase);
            ClickNode(*window, node);
        } else {
            StartSearchOrRanking(*window, command, command == "search" ? "Faults01-" : "7");
        }
        // A worker's failed connect is told at the tick that sees it end.
        QTRY_COMPARE_WITH_TIMEOUT(answer.texts.size(), 1, 20000);
        // The driver's reason follows on the next line.
        QVERIFY2(ToldWithReason(answer.texts.front(), QStringLiteral("连接数据库失败！")),
                 qPrintable(answer.texts.front()));
        QVERIFY(LoadIdle(*window));
        QVERIFY(window->actFindPlay->isEnabled() && window->tvDB->isEnabled());
        QCOMPARE(g_PlayList.get()->Count(), 0);
        QCOMPARE(window->lblCountPerPage->text(), QStringLiteral("共0条"));
        QCOMPARE(window->lblMAXPage->text(), PageLabel(1));

        // No way through the pages brings Faults01's characters back.
        const auto gridEmpty = [&] {
            return window->gridPlay->rowCount() == 1 && Cell(*window, 0, 0).isEmpty() &&
                   Cell(*window, 0, 3).isEmpty();
        };
        QVERIFY(gridEmpty());
        window->actNext->trigger();
        QVERIFY(gridEmpty());
        window->actPrior->trigger();
        QVERIFY(gridEmpty());
        window->sePage->setValue(2);
        window->actJumpTo->trigger();
        QVERIFY(gridEmpty());
        QTest::qWait(300);  // a tick of a load that was running would come by now
        QVERIFY(gridEmpty());
        QCOMPARE(window->lblCountPerPage->text(), QStringLiteral("共0条"));
        QCOMPARE(answer.texts.size(), 1);
        QVERIFY(window->close());
    }

    // The shared connection still looks open after a load when the worker's
    // own connect fails: on a server that died (refused at once) or one that
    // accepts and never answers (the login time-out). The currency total then
    // shows no totals at all, and every command says why, once.
    void workerCannotConnect_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("silent");
        QTest::newRow("total, the server died") << "total" << false;
        QTest::newRow("total, the server silent") << "total" << true;
        // Started once a search's first page shows and the rest is on its way:
        // the box is the total's alone, and the list keeps what the load read.
        QTest::newRow("total during a load, the server died") << "total during a load" << false;
        QTest::newRow("search, the server silent") << "search" << true;
    }
    void workerCannotConnect() {
        QFETCH(QString, command);
        QFETCH(bool, silent);
        std::unique_ptr<TfrmMain> window;
        QVERIFY(LoadedWindow(window));
        testsupport::SilentServer silentServer;
        const bool bDuringLoad = command == "total during a load";
        if (bDuringLoad) {
            StartSearchOrRanking(*window, "search", "Faults01-");
            QTRY_VERIFY_WITH_TIMEOUT(window->actServerMoney->isEnabled() && Logged(kSecondPass),
                                     30000);
            QVERIFY(!g_Info->bFinish);
            command = "total";
        }
        if (silent) {
            db::DbTarget target = g_conDB->target();
            target.port = silentServer.portText();
            g_conDB->setTarget(target);  // what the workers connect to
        } else {
            Kill();
        }
        QVERIFY(g_conDB->connected());
        MessageBoxAnswer answer;
        CloseTotalWhenFinished closeTotal;
        QElapsedTimer waited;
        waited.start();
        if (command == "total")
            StartWork(*window, command);  // returns once the total window has closed
        else
            StartSearchOrRanking(*window, command, "Faults01-");
        QTRY_COMPARE_WITH_TIMEOUT(answer.texts.size(), 1, 30000);
        qInfo("%s: the message came after %lld ms", qPrintable(QTest::currentDataTag()),
              waited.elapsed());
        const QString kFailed = QStringLiteral("连接数据库失败！\n");
        QVERIFY2(answer.texts.front().startsWith(kFailed), qPrintable(answer.texts.front()));
        QVERIFY2(answer.texts.front().size() > kFailed.size(), qPrintable(answer.texts.front()));
        if (silent) QVERIFY(waited.elapsed() >= kLoginTimeOutMs);
        QVERIFY(closeTotal.caption.isEmpty());  // never "统计中断，总额不完整" nor "计算完成"
        QTRY_VERIFY_WITH_TIMEOUT(LoadIdle(*window), 5000);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(window->actFindPlay->isEnabled() && window->tvDB->isEnabled());
        if (command != "total") {
            QCOMPARE(g_PlayList.get()->Count(), 0);
            QCOMPARE(window->lblCountPerPage->text(), QStringLiteral("共0条"));
        } else if (bDuringLoad) {
            const int iCount = g_PlayList.get()->Count();
            QVERIFY(iCount >= PAGE_SIZE);
            QCOMPARE(window->lblCountPerPage->text(), QStringLiteral("共%1条").arg(iCount));
            QVERIFY(!Cell(*window, 0, 3).isEmpty());
        }
        QTest::qWait(600);  // a later tick of the total window would come by now
        QCOMPARE(answer.texts.size(), 1);
        QVERIFY(window->close());
    }

    // A server that accepts and never answers: the window waits for the
    // login time-out and then says that it could not connect.
    void silentServer_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        QTest::newRow("listing") << "listing"
                                 << "服务器连接失败或服务器没有对应的数据库！";
        QTest::newRow("load") << "load"
                              << "连接数据库失败！";
        // The shared connection was closed before (a listing, a dead link):
        // the total reconnects on the window's thread and tells it on the
        // status line.
        QTest::newRow("total") << "total"
                               << "未连接到数据库！无法查看！";
    }
    void silentServer() {
        QFETCH(QString, command);
        QFETCH(QString, message);
        testsupport::SilentServer silent;
        QVERIFY(testsupport::ListensOnLoopbackOnly(silent.port()));
        WriteConfig({{"127.0.0.1", silent.portText()}});
        const auto restoreConfig = qScopeGuard([this] {
            WriteConfig({{m_standin->host(), m_standin->portText()}});
        });
        auto window = ShownWindow();
        QVERIFY(window);
        MessageBoxAnswer answer;
        QElapsedTimer waited;
        waited.start();
        if (command == "listing") {
            DoubleClickNode(*window, Server(*window));  // waits for the listing to end
        } else if (command == "total") {
            g_conDB->close();
            g_conDB->setTarget({"127.0.0.1", silent.portText(), "Faults01", kUser, kPassword});
            window->actServerMoney->trigger();
        } else {
            auto* node = new QTreeWidgetItem(Server(*window));
            node->setText(0, kDatabase);
            ClickNode(*window, node);
        }
        qInfo("%s: the message came after %lld ms", qPrintable(command), waited.elapsed());
        if (command == "total") {
            // Told on the status line, and by nothing else.
            QVERIFY(answer.texts.isEmpty());
            QVERIFY2(window->statMainPanel0->text().startsWith(message),
                     qPrintable(window->statMainPanel0->text()));
        } else {
            QCOMPARE(answer.texts.size(), 1);
            // The driver's reason follows on the next line.
            QVERIFY2(ToldWithReason(answer.texts.front(), message),
                     qPrintable(answer.texts.front()));
        }
        QVERIFY2(waited.elapsed() >= kLoginTimeOutMs,
                 qPrintable(QString::number(waited.elapsed())));
        QVERIFY(window->isEnabled() && window->tvDB->isEnabled());
        QVERIFY(window->close());
    }

    // A listing whose connection fails says why, whatever the cause.
    void listingFailureGivesItsReason_data() {
        QTest::addColumn<QString>("cause");
        QTest::newRow("wrong password") << "wrong password";
        QTest::newRow("reset") << "reset";
    }
    void listingFailureGivesItsReason() {
        QFETCH(QString, cause);
        testsupport::ResettingServer resetting;
        std::filesystem::remove("DBConfig.xls");
        {
            TServerList list;
            if (cause == "wrong password")
                QVERIFY(list.AddConfig(m_standin->host(), m_standin->portText(), kUser, "wrong"));
            else
                QVERIFY(list.AddConfig("127.0.0.1", resetting.portText(), kUser, kPassword));
        }
        const auto restoreConfig = qScopeGuard([this] {
            WriteConfig({{m_standin->host(), m_standin->portText()}});
        });
        auto window = ShownWindow();
        QVERIFY(window);
        MessageBoxAnswer answer;
        DoubleClickNode(*window, Server(*window));
        QCOMPARE(answer.texts.size(), 1);
        QVERIFY2(ToldWithReason(answer.texts.front(),
                                QStringLiteral("服务器连接失败或服务器没有对应的数据库！")),
                 qPrintable(answer.texts.front()));
        QCOMPARE(Server(*window)->childCount(), 0);
        QVERIFY(window->close());
    }

    // A click on a database of a server that accepts and never answers,
    // while the grid shows another database's characters: the emptied list
    // is drawn before the connect, under a wait cursor that the message box
    // and the end of the click take back. The current database clicked again
    // connects the same way once its connection has been closed.
    void databaseClickOnSilentServer_data() {
        QTest::addColumn<bool>("current");
        QTest::newRow("another database") << false;
        QTest::newRow("the current database again") << true;
    }
    void databaseClickOnSilentServer() {
        QFETCH(bool, current);
        testsupport::SilentServer silent;
        WriteConfig({{m_standin->host(), m_standin->portText()}, {"127.0.0.1", silent.portText()}});
        const auto restoreConfig = qScopeGuard([this] {
            WriteConfig({{m_standin->host(), m_standin->portText()}});
        });
        std::unique_ptr<TfrmMain> window;
        QVERIFY(LoadedWindow(window));
        QCOMPARE(window->lblCountPerPage->text(), QStringLiteral("共1000条"));
        auto* node = new QTreeWidgetItem(window->tvDB->topLevelItem(1));
        node->setText(0, kDatabase);
        if (current) {
            // As a listing leaves it: pointed at the database, not open.
            g_conDB->close();
            g_conDB->setTarget(
                {"127.0.0.1", silent.portText(), kDatabase.toStdString(), kUser, kPassword});
            g_sCurServer = "127.0.0.1";
            g_sCurDB = kDatabase.toStdString();
        }
        Paints paints(*window, silent);
        MessageBoxAnswer answer;
        ClickNode(*window, node);

        QCOMPARE(silent.acceptedCount(), 1);
        const Paints::Paint* count = Paints::BeforeConnect(paints.label, QStringLiteral("共0条"));
        const Paints::Paint* grid = Paints::BeforeConnect(paints.grid, QString());
        QVERIFY(count && grid);
        QCOMPARE(count->cursor, std::optional(Qt::WaitCursor));
        QCOMPARE(answer.texts.size(), 1);
        QVERIFY2(ToldWithReason(answer.texts.front(), QStringLiteral("连接数据库失败！")),
                 qPrintable(answer.texts.front()));
        QCOMPARE(answer.cursors.front(), Qt::ArrowCursor);
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(window->close());
    }

    // The server that the grid shows went silent while another one's
    // databases are listed: handing the connection back to it afterwards
    // must not wait for a login there.
    void silentPreviousServerAfterListing() {
        testsupport::SilentServer silent;
        auto window = ShownWindow();
        QVERIFY(window);
        g_conDB->setTarget({"127.0.0.1", silent.portText(), "Game01", kUser, kPassword});
        DoubleClickNode(*window, Server(*window));
        QVERIFY(Server(*window)->childCount() > 0);
        QCOMPARE(silent.acceptedCount(), 0);
        // The next command that needs the connection opens it there.
        QCOMPARE(g_conDB->target().port, silent.portText());
        QVERIFY(!g_conDB->connected());
        QVERIFY(window->close());
    }

    // A server that goes silent past the first streamed block of a load,
    // answering no cancel either: closing must not wait for the time-out.
    void closeWhileTheServerIsSilent() {
        const std::string data = testsupport::makeTempDir();
        testsupport::createDatabase(data, "Silent01",
                                    GameDatabaseSql(MakeCharacters("Silent01-", 6000)));
        testsupport::StandinOptions options{data};
        options.faults = {"silent:2500:" + kSecondPass};
        testsupport::Standin silent(options);
        WriteConfig({{silent.host(), silent.portText()}});
        auto window = ShownWindow();
        QVERIFY(window);
        DoubleClickNode(*window, Server(*window));
        QTreeWidgetItem* database = ChildNamed(Server(*window), QStringLiteral("Silent01"));
        QVERIFY(database);
        ClickNode(*window, database);
        QTRY_VERIFY_WITH_TIMEOUT(g_PlayList.get()->Count() > 1024, 30000);

        QElapsedTimer closing;
        closing.start();
        QVERIFY(window->close());
        QVERIFY(!g_Info);  // released, so the worker has ended
        QVERIFY2(closing.elapsed() < 5000, qPrintable(QString::number(closing.elapsed())));
        const auto writes = testsupport::NonReadingBatches(silent.loggedBatches());
        QVERIFY(writes.empty());
        WriteConfig({{m_standin->host(), m_standin->portText()}});
    }

    void closeDuringWork_data() { AddWorkKinds(); }
    void closeDuringWork() {
        QFETCH(QString, kind);
        QFETCH(QString, statement);
        std::unique_ptr<TfrmMain> window;
        QVERIFY(WindowFor(kind, window));
        TfrmMain* main = window.get();
        // Total windows still ticking once the main window has closed and
        // released the shared objects that their ticks read.
        QStringList ticking;
        const auto close = [main, &ticking] {
            main->close();
            if (main->isVisible()) return;  // a listing closes it once it ends
            for (auto* total : main->findChildren<TfrmServerMoney*>()) {
                const auto* timer = total->findChild<QTimer*>("tmrShow");
                if (timer && timer->isActive()) ticking << total->windowTitle();
                delete total;  // its next tick would read freed memory
            }
        };
        // The total window is modal: the user closes it first, and then the
        // main window while its totaller still runs.
        WhenLogged closer(*m_standin, statement.toStdString(), [main, close] {
            if (frmServerMoney) frmServerMoney->reject();
            QTimer::singleShot(0, main, close);
        });
        if (statement.isEmpty()) QTimer::singleShot(0, main, close);
        StartWork(*window, kind);

        QTRY_VERIFY_WITH_TIMEOUT(!g_Info, 60000);  // released, once no worker runs
        QVERIFY(!window->isVisible());
        QVERIFY(!window->tmrLoad->isActive() && !window->tmrLoadDB->isActive());
        QVERIFY2(ticking.isEmpty(), qPrintable(ticking.join(", ")));
        window.reset();  // with every window it owns; the sanitizer run checks for leaks
    }
};

KORVANE_MAINFRM_TEST_MAIN(TestFaultsServer)
#include "tst_faults_server.moc"
