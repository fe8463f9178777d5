// The main window without a database: start-up with and without a server list
// file, the tree and its commands (find, delete, reload, pop-up menu), paging
// before any load, Ctrl+X, and the error box for an escaping failure.
#include <sys/stat.h>

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "MainfrmFixture.h"
#include "support/FileSizeLimit.h"
#include "support/SaveLock.h"
#include "ui/DBConfigfrm.h"
#include "ui/SpinEdit.h"

using namespace fixture;

namespace {

// Page label expected before any count is known: the prefix, eighteen spaces kept verbatim and
// "/0". The million-page test expects the same shape with "/1000000".
const QString kPageLabelAtStart =
    QStringLiteral("当前页：") + QString(18, u' ') + QStringLiteral("/0");

// Bytes that cannot be read as a workbook. The failed-reload test compares the file with them byte
// for byte to show a delete did not overwrite it.
const std::string kDamagedConfig = "not a workbook";

// Truncates DBConfig.xls in the working directory, so no earlier entries survive behind the
// damaged content.
void WriteDamagedConfig() {
    std::ofstream("DBConfig.xls", std::ios::binary | std::ios::trunc) << kDamagedConfig;
}

// Builds a tree of servers, each with the given database nodes (the tree
// search and the delete only look at the nodes).
void AddDatabaseNodes(TfrmMain& window, int server, const QStringList& names) {
    // Each name becomes a child of the top-level item numbered server, in the given order. The
    // server index must already exist in the tree, which is filled from DBConfig.xls when the
    // window is built.
    for (const QString& name : names)
        (new QTreeWidgetItem(window.tvDB->topLevelItem(server)))->setText(0, name);
}

// Turns QEvent::User into an escaping std::runtime_error and counts QEvent::User + 1. The last
// test uses it to check that the failure's text reaches a message box and that later events are
// still delivered.
class ThrowingObject : public QObject {
public:
    // Number of QEvent::User + 1 events received; the last test expects 1 after the throwing
    // event.
    int handled = 0;
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) throw std::runtime_error("读取失败: boom");
        if (event->type() == QEvent::User + 1) {
            ++handled;
            return true;
        }
        // Every other event type goes to QObject's own handling, so construction and deletion
        // events behave as usual.
        return QObject::event(event);
    }
};

// How the save of an add or delete is refused.
enum Refusal { ReadOnlyFile, WriteCutOff, ChangedElsewhere, LockKeptElsewhere };

}  // namespace

// Each test slot builds its own TfrmMain, so no window state carries from one test to the next;
// only DBConfig.xls and the globals are shared.
class TestMainfrmStartup : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls init before every test function, so each test starts with no server list file
    // unless it writes one. remove just returns false when the file is already absent.
    void init() { std::filesystem::remove("DBConfig.xls"); }

    void startupWithoutConfig() {
        TfrmMain window;
        QCOMPARE(ShownTitle(window), QStringLiteral("Korvane"));
        QCOMPARE(window.tvDB->topLevelItemCount(), 0);
        const QStringList titles = {"序号", "角色名", "登录名", "UserID",
                                    "性别", "职业",   "等级",   ""};
        // Pixel widths for the eight columns, matched index by index with the titles above; the
        // eighth column has an empty title.
        const int widths[] = {60, 80, 80, 180, 40, 40, 40, 100};
        for (int column = 0; column < 8; ++column) {
            const QTableWidgetItem* title = window.gridPlay->horizontalHeaderItem(column);
            QCOMPARE(title ? title->text() : QString(), titles[column]);
            QCOMPARE(window.gridPlay->columnWidth(column), widths[column]);
        }
        // Even with nothing loaded the grid keeps one row, and every cell of it is empty.
        QCOMPARE(window.gridPlay->rowCount(), 1);
        for (int column = 0; column < 8; ++column) QCOMPARE(Cell(window, 0, column), QString());
        QCOMPARE(window.statMainPanel0->text(), QString());
        QCOMPARE(window.lblMAXPage->text(), kPageLabelAtStart);
        QCOMPARE(window.sePage->value(), 1);
        QCOMPARE(window.seMoneyType->value(), 1);
        QCOMPARE(window.cbbKeyType->currentText(), QStringLiteral("角色名或UserID"));
        QVERIFY(!window.frmLoading->isVisible());
        // Neither load timer may start on its own at start-up.
        QVERIFY(!window.tmrLoad->isActive() && !window.tmrLoadDB->isActive());
        // Every action the window owns is enabled; the object name shown on failure identifies the
        // culprit.
        for (QAction* action : window.actions())
            QVERIFY2(action->isEnabled(), qPrintable(action->objectName()));
        QCOMPARE(window.btnServerMoney->text(), QStringLiteral("本服货币总额"));
        QCOMPARE(window.btnAddDB->text(), QStringLiteral("添加数据库IP"));
        // Construction leaves the shared globals with these starting values: bFinish set and the
        // play list's current index at -2.
        QVERIFY(g_Info->bFinish);
        QCOMPARE(g_PlayList.get()->iCurIndex.load(), -2);
    }

    // A file that exists but cannot be read still gives an empty tree and a set-up grid. The
    // failure appears only on the status line, and g_Info is still created.
    void startupWithDamagedConfig() {
        WriteDamagedConfig();
        TfrmMain window;
        QCOMPARE(window.tvDB->topLevelItemCount(), 0);
        QCOMPARE(window.gridPlay->horizontalHeaderItem(0)->text(), QStringLiteral("序号"));
        QCOMPARE(window.statMainPanel0->text(),
                 QStringLiteral("无法读取服务器配置文件DBConfig.xls！"));
        QVERIFY(g_Info && g_Info->bFinish);
    }

    void treeFilledFromFileWithDuplicates() {
        WriteConfig({{"alpha", "1433"}, {"beta", "1500"}, {"alpha", "1600"}});
        TfrmMain window;
        QCOMPARE(window.tvDB->topLevelItemCount(), 3);
        // A host that two entries share is shown with each entry's port.
        QCOMPARE(window.tvDB->topLevelItem(0)->text(0), QStringLiteral("alpha,1433"));
        QCOMPARE(window.tvDB->topLevelItem(1)->text(0), QStringLiteral("beta"));
        QCOMPARE(window.tvDB->topLevelItem(2)->text(0), QStringLiteral("alpha,1600"));
        // Server nodes carry an icon; only the first node is checked.
        QVERIFY(!window.tvDB->topLevelItem(0)->icon(0).isNull());
    }

    // With no data loaded, next and jump both report that this is already the last page, and prior
    // reports that it is already the first.
    void pagingBeforeAnyLoad_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("status");
        QTest::newRow("next") << "actNext"
                              << "已是最后一页";
        QTest::newRow("jump") << "actJumpTo"
                              << "已是最后一页";
        QTest::newRow("prior") << "actPrior"
                               << "已是第一页";
    }
    // Actions are looked up by object name, so each row's name must match an action's objectName.
    // The placeholder grid row must survive each paging attempt.
    void pagingBeforeAnyLoad() {
        QFETCH(QString, action);
        QFETCH(QString, status);
        TfrmMain window;
        window.findChild<QAction*>(action)->trigger();
        QCOMPARE(window.statMainPanel0->text(), status);
        QCOMPARE(window.gridPlay->rowCount(), 1);
    }

    // Tree: alpha [Game01, Game02], Beta.Example [AbSigmaΣ], gamma []
    void findNode_data() {
        QTest::addColumn<int>("selected");  // index in tree order, -1 for none
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("found");  // -1: not found
        // Tree order, as collected by the iterator: 0 alpha, 1 Game01, 2 Game02, 3 Beta.Example, 4
        // AbSigmaΣ, 5 gamma. Example: the key is trimmed to "bETA.ex", only A-Z is folded, and it
        // matches inside node 3. With node 1 selected, "game" skips Game01 and finds node 2.
        QTest::newRow("trimmed key, Latin case folded") << 0 << "  bETA.ex \t" << 3;
        QTest::newRow("starts after the selection") << 1 << "game" << 2;
        QTest::newRow("wraps around to the first") << 5 << "alpha" << 0;
        // With no selection the search begins at node 1, so "a" finds Game01 before alpha. A
        // selected node is tested only after the search has wrapped through every other node.
        QTest::newRow("no selection visits the first node last") << -1 << "a" << 1;
        QTest::newRow("selected node itself comes last") << 3 << "beta" << 3;
        QTest::newRow("case outside A-Z is kept") << -1 << "σ" << -1;
        QTest::newRow("exact non-Latin letter") << -1 << "Σ" << 4;
        QTest::newRow("no match from the last node") << 5 << "zeta" << -1;
        // A key that trims to nothing is reported as not found, even though every name would
        // contain it.
        QTest::newRow("empty key") << 0 << " " << -1;
    }
    void findNode() {
        QFETCH(int, selected);
        QFETCH(QString, key);
        QFETCH(int, found);
        WriteConfig({{"alpha", "1"}, {"Beta.Example", "2"}, {"gamma", "3"}});
        TfrmMain window;
        AddDatabaseNodes(window, 0, {"Game01", "Game02"});
        AddDatabaseNodes(window, 1, {"AbSigmaΣ"});
        // QTreeWidgetItemIterator walks depth first, which gives the indices used in the data
        // table.
        QList<QTreeWidgetItem*> nodes;
        for (QTreeWidgetItemIterator it(window.tvDB); *it; ++it) nodes << *it;
        if (selected >= 0) window.tvDB->setCurrentItem(nodes[selected]);
        // Sets a known status so the test can prove the find leaves the status line alone.
        window.ShowStatus(QStringLiteral("before"));
        window.edtDBKey->setText(key);

        // Collects the text of each message box shown while it exists; answer.texts is compared
        // afterwards.
        MessageBoxAnswer answer;
        window.actFindDB->trigger();
        const QList<QTreeWidgetItem*> selection = window.tvDB->selectedItems();
        if (found < 0) {
            QCOMPARE(answer.texts, QStringList{QStringLiteral("未找到匹配的数据库！")});
            // When nothing matches, the selection is exactly what it was before the find.
            QCOMPARE(selection, selected < 0 ? QList<QTreeWidgetItem*>{}
                                             : QList<QTreeWidgetItem*>{nodes[selected]});
        } else {
            QVERIFY(answer.texts.isEmpty());
            QCOMPARE(selection, QList<QTreeWidgetItem*>{nodes[found]});
        }
        // Selecting by find raises no click: nothing loads, the status stays.
        QCOMPARE(window.statMainPanel0->text(), QStringLiteral("before"));
        QVERIFY(!window.tmrLoad->isActive());
    }

    // A tree with no nodes at all still gives the not-found message rather than no reaction.
    void findInEmptyTree() {
        TfrmMain window;
        window.edtDBKey->setText(QStringLiteral("a"));
        MessageBoxAnswer answer;
        window.actFindDB->trigger();
        QCOMPARE(answer.texts, QStringList{QStringLiteral("未找到匹配的数据库！")});
    }

    void addServerDialogCaption() {
        TfrmMain window;
        QString shown;
        // trigger() does not return until the modal dialog closes, so this zero-delay timer fires
        // inside the dialog's own event loop. If QVERIFY fails it returns only from the lambda,
        // shown stays empty and the compare below fails.
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            QVERIFY(dialog);
            shown = ShownTitle(*dialog);
            dialog->close();
        });
        window.actAddServer->trigger();
        QCOMPARE(shown, QStringLiteral("数据库配置"));
    }

    // A million pages: the spin edit shows the number whole, and the count
    // after it is neither under the spin edit nor under the jump button.
    void sevenDigitPageCountFits() {
        TfrmMain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // One million pages' worth of rows makes a single tick of tmrLoadTimer compute a count of
        // 1000000. The slot is called by name through the meta-object system, so it must stay
        // invokable.
        g_Info->iCur = 1000000 * PAGE_SIZE;
        g_Info->bFinish = true;
        QVERIFY(QMetaObject::invokeMethod(&window, "tmrLoadTimer"));
        g_Info->iCur = 0;
        // Moves to the last page so the spin edit has to show all seven digits.
        window.sePage->setValue(1000000);
        QCOMPARE(window.lblMAXPage->text(),
                 QStringLiteral("当前页：") + QString(18, u' ') + QStringLiteral("/1000000"));
        const QLineEdit* pageBox = window.sePage->findChild<QLineEdit*>();
        // The seven digits plus four pixels must fit in the spin edit's inner line edit.
        QVERIFY(pageBox->fontMetrics().horizontalAdvance(QStringLiteral("1000000")) + 4 <=
                pageBox->contentsRect().width());

        // The count's ink right of the page box: whole, and not cut by the
        // label's edge.
        QLabel& label = *window.lblMAXPage;
        const QImage image = label.grab().toImage();
        // Converts the first pixel column right of the spin edit into label coordinates. This
        // assumes sePage and lblMAXPage share a parent. Example: spin edit right edge at 150 and
        // label x at 100 gives from = 51.
        const int from = window.sePage->geometry().right() + 1 - label.x();
        int first = -1;
        int last = -1;
        // Finds the first and last columns that hold any dark pixel (gray below 128) right of the
        // spin edit; this is the count's drawn ink.
        for (int x = std::max(from, 0); x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (qGray(image.pixel(x, y)) < 128) {
                    if (first < 0) first = x;
                    last = x;
                }
        const int countWidth = label.fontMetrics().horizontalAdvance(QStringLiteral("/1000000"));
        // The ink span must reach the advance of "/1000000" minus a three-pixel allowance, so the
        // text is shown whole. The failure message prints the measured range.
        QVERIFY2(first >= 0 && last - first + 1 >= countWidth - 3,
                 qPrintable(QStringLiteral("%1..%2 of %3").arg(first).arg(last).arg(countWidth)));
        // Ink that reached the label's last column would mean the text runs past the label's edge.
        QVERIFY(last < image.width() - 1);
        // The label must sit strictly between the prior button and the jump button.
        QVERIFY(label.geometry().right() < window.btnJump->x());
        QVERIFY(window.btnPrior->geometry().right() < label.x());
    }

    void deleteServer_data() {
        QTest::addColumn<QString>("secondHost");
        QTest::addColumn<int>("server");  // whose node, or a database node under it
        QTest::addColumn<bool>("onServerNode");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("expectedMessages");
        QTest::addColumn<QStringList>("treeLeft");
        QTest::addColumn<QStringList>("fileLeft");  // host,port
        // Selecting a server node itself is refused at once: only that message appears, with no
        // confirmation, and the tree and file keep both entries.
        QTest::newRow("server node refused")
            << "beta" << 0 << true << int(QMessageBox::Yes)
            << QStringList{"不允许直接删除服务器！请选中数据库，在进行操作！"}
            << QStringList{"alpha", "beta"} << QStringList{"alpha,1", "beta,2"};
        // Answering no to the confirmation leaves the tree and the file as they were.
        QTest::newRow("answer no")
            << "beta" << 0 << false << int(QMessageBox::No)
            << QStringList{"是否需要删除此数据库配置？"} << QStringList{"alpha", "beta"}
            << QStringList{"alpha,1", "beta,2"};
        QTest::newRow("answer yes") << "beta" << 0 << false << int(QMessageBox::Yes)
                                    << QStringList{"是否需要删除此数据库配置？"}
                                    << QStringList{"beta"} << QStringList{"beta,2"};
        // With two alpha entries, deleting under the second node removes alpha,2. The remaining
        // entry is shown as a bare "alpha" once its host is unique.
        QTest::newRow("second entry of one host") << "alpha" << 1 << false << int(QMessageBox::Yes)
                                                  << QStringList{"是否需要删除此数据库配置？"}
                                                  << QStringList{"alpha"} << QStringList{"alpha,1"};
        // Deleting under the first node removes alpha,1 and keeps alpha,2, so the delete follows
        // the entry's position and not its host name.
        QTest::newRow("first entry of one host") << "alpha" << 0 << false << int(QMessageBox::Yes)
                                                 << QStringList{"是否需要删除此数据库配置？"}
                                                 << QStringList{"alpha"} << QStringList{"alpha,2"};
    }
    void deleteServer() {
        QFETCH(QString, secondHost);
        QFETCH(int, server);
        QFETCH(bool, onServerNode);
        QFETCH(int, answer);
        QFETCH(QStringList, expectedMessages);
        QFETCH(QStringList, treeLeft);
        QFETCH(QStringList, fileLeft);
        // secondHost decides whether the two entries share a host.
        WriteConfig({{"alpha", "1"}, {secondHost.toStdString(), "2"}});
        TfrmMain window;
        AddDatabaseNodes(window, server, {"Game01", "Game02"});
        QTreeWidgetItem* node = window.tvDB->topLevelItem(server);
        // child(1) is Game02, a database node under the chosen server.
        window.tvDB->setCurrentItem(onServerNode ? node : node->child(1));

        // The data table stores the answer as int, so it is turned back into a button here.
        MessageBoxAnswer box(static_cast<QMessageBox::StandardButton>(answer));
        window.actDelServer->trigger();
        QCOMPARE(box.texts, expectedMessages);

        QStringList inTree;
        for (int i = 0; i < window.tvDB->topLevelItemCount(); ++i)
            inTree << window.tvDB->topLevelItem(i)->text(0);
        QCOMPARE(inTree, treeLeft);
        // A fresh TServerList reads DBConfig.xls again, so the check is on what reached the disk
        // and not on the window's own list.
        TServerList file;
        QVERIFY(file.LoadServerFromConfig());
        QStringList inFile;
        for (int i = 0; i < file.Count(); ++i)
            inFile << QString::fromStdString(file.Items(i)->sServer + "," + file.Items(i)->sPort);
        QCOMPARE(inFile, fileLeft);
        // Title and button texts exist only when the confirmation was shown.
        if (!onServerNode) {
            QCOMPARE(box.titles, QStringList{QStringLiteral("删除确认")});
            QCOMPARE(box.buttons,
                     QStringList({QStringLiteral("是(&Y)"), QStringLiteral("否(&N)")}));
        }
    }

    // A second reload must replace the tree, not add to it: the result is three nodes, not 2 + 3 =
    // 5. The old database children and expanded state must be gone.
    void reloadRebuildsTreeOnce() {
        WriteConfig({{"alpha", "1"}, {"beta", "2"}});
        TfrmMain window;
        AddDatabaseNodes(window, 0, {"Game01"});
        window.tvDB->topLevelItem(0)->setExpanded(true);
        WriteConfig({{"alpha", "1"}, {"beta", "2"}, {"gamma", "3"}});

        window.actLoadConfig->trigger();
        QCOMPARE(window.tvDB->topLevelItemCount(), 3);
        QCOMPARE(g_ServerList->Count(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(window.tvDB->topLevelItem(i)->childCount(), 0);
            QVERIFY(!window.tvDB->topLevelItem(i)->isExpanded());
        }
        QCOMPARE(window.tvDB->topLevelItem(2)->text(0), QStringLiteral("gamma"));

        // After a good reload, a damaged file still produces the read-failure status.
        WriteDamagedConfig();
        window.actLoadConfig->trigger();
        QCOMPARE(window.statMainPanel0->text(),
                 QStringLiteral("无法读取服务器配置文件DBConfig.xls！"));
    }

    // A reload that cannot read the file keeps the list and says why. A
    // damaged file may still hold the operator's entries, so a delete leaves
    // it alone; with the file gone, a delete writes the kept list anew.
    void failedReloadKeepsTheList_data() {
        // The two rows differ in the status after the reload, in whether the delete is saved, and
        // in how many servers remain.
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("deleteMessages");
        QTest::addColumn<int>("serversAfterDelete");
        const QString confirm = QStringLiteral("是否需要删除此数据库配置？");
        QTest::newRow("file damaged")
            << true << QStringLiteral("无法读取服务器配置文件DBConfig.xls！")
            << QStringList{confirm, QStringLiteral("无法读取服务器配置文件DBConfig.xls，删除数据库"
                                                   "配置失败！请修复该文件后重新加载配置。")}
            << 2;
        QTest::newRow("file removed")
            << false << QStringLiteral("未找到服务器配置文件DBConfig.xls！") << QStringList{confirm}
            << 1;
    }
    // The window reads the good file first; the file is damaged or removed only afterwards, so the
    // reload is the read that fails.
    void failedReloadKeepsTheList() {
        QFETCH(bool, damaged);
        QFETCH(QString, status);
        QFETCH(QStringList, deleteMessages);
        QFETCH(int, serversAfterDelete);
        WriteConfig({{"alpha", "1"}, {"beta", "2"}});
        TfrmMain window;
        if (damaged)
            WriteDamagedConfig();
        else
            std::filesystem::remove("DBConfig.xls");
        window.actLoadConfig->trigger();
        QCOMPARE(window.statMainPanel0->text(), status);
        QCOMPARE(window.tvDB->topLevelItemCount(), 2);
        QCOMPARE(g_ServerList->Count(), 2);

        // Deleting Game01 under alpha after the failed reload tests what the kept list does on
        // save.
        AddDatabaseNodes(window, 0, {"Game01"});
        window.tvDB->setCurrentItem(window.tvDB->topLevelItem(0)->child(0));
        MessageBoxAnswer box(QMessageBox::Yes);
        window.actDelServer->trigger();
        QCOMPARE(box.texts, deleteMessages);
        QCOMPARE(window.tvDB->topLevelItemCount(), serversAfterDelete);
        QCOMPARE(g_ServerList->Count(), serversAfterDelete);
        // A damaged file must hold exactly the bytes written earlier; the delete may not rewrite
        // it.
        if (damaged) {
            std::ifstream file("DBConfig.xls", std::ios::binary);
            QCOMPARE(std::string(std::istreambuf_iterator<char>(file), {}), kDamagedConfig);
        } else {
            // With the file removed, the delete writes a new file that holds only the remaining
            // beta entry.
            TServerList fromFile;
            QVERIFY(fromFile.LoadServerFromConfig());
            QCOMPARE(fromFile.Count(), 1);
            QCOMPARE(fromFile.Items(0)->sServer, std::string("beta"));
        }
    }

    // A save that fails changes nothing: the tree, the list and the file
    // still agree, and a message says why: the file could not be written,
    // another program changed it after the window read it, or another copy
    // kept it locked while it saved.
    void failedSaveChangesNothing_data() {
        // True selects the tree's delete; false selects the dialog's add of the host gamma.
        QTest::addColumn<bool>("deleting");  // else an add through the dialog
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QStringList>("messages");
        const QString confirm = QStringLiteral("是否需要删除此数据库配置？");
        const QStringList deleteFailed{
            confirm, QStringLiteral("无法写入服务器配置文件DBConfig.xls，删除数据库配置失败！"
                                    "请检查该文件是否可写后重试。")};
        const QStringList addFailed{QStringLiteral("添加数据库配置失败！")};
        const QStringList deleteRefused{
            confirm, QStringLiteral("服务器配置文件DBConfig.xls已被其他程序修改，"
                                    "删除数据库配置失败！请先加载配置后重试。")};
        const QStringList addRefused{
            QStringLiteral("服务器配置文件DBConfig."
                           "xls已被其他程序修改，添加数据库配置失败！请先加载配置后重试。")};
        // Both a read-only file and a write that is cut off give the same write-failure text for a
        // delete.
        QTest::newRow("delete, read-only file") << true << int(ReadOnlyFile) << deleteFailed;
        QTest::newRow("delete, write cut off") << true << int(WriteCutOff) << deleteFailed;
        QTest::newRow("delete, changed elsewhere")
            << true << int(ChangedElsewhere) << deleteRefused;
        // For the dialog's add, a read-only file and a cut-off write give only the generic
        // add-failure message.
        QTest::newRow("dialog's add, read-only file") << false << int(ReadOnlyFile) << addFailed;
        QTest::newRow("dialog's add, write cut off") << false << int(WriteCutOff) << addFailed;
        QTest::newRow("dialog's add, changed elsewhere")
            << false << int(ChangedElsewhere) << addRefused;
        QTest::newRow("delete, lock kept by another copy")
            << true << int(LockKeptElsewhere)
            << QStringList{confirm, QStringLiteral("另一个程序正在保存服务器配置文件DBConfig.xls，"
                                                   "删除数据库配置失败！请稍后重试。")};
        QTest::newRow("dialog's add, lock kept by another copy")
            << false << int(LockKeptElsewhere)
            << QStringList{QStringLiteral("另一个程序正在保存服务器配置文件DBConfig.xls，"
                                          "添加数据库配置失败！请稍后重试。")};
    }
    void failedSaveChangesNothing() {
        QFETCH(bool, deleting);
        QFETCH(int, refusal);
        QFETCH(QStringList, messages);
        WriteConfig({{"alpha", "1"}, {"beta", "2"}});
        TfrmMain window;
        AddDatabaseNodes(window, 0, {"Game01", "Game02"});
        // Each optional holds its obstacle only while the delete or add runs. Both are reset
        // before the file is read back.
        std::optional<testsupport::FileSizeLimit> limit;
        std::optional<testsupport::SaveLockHolder> anotherCopySaving;
        switch (refusal) {
            case ReadOnlyFile:
                // Mode 0444 makes the file read-only for every user; the compare confirms chmod
                // succeeded.
                QCOMPARE(::chmod("DBConfig.xls", 0444), 0);
                break;
            case WriteCutOff:
                // Applies a FileSizeLimit of 0 to the save; it is lifted again by limit.reset().
                limit.emplace(0);
                break;
            case ChangedElsewhere:
                // Another program's list: the same hosts, one port changed.
                WriteConfig({{"alpha", "1"}, {"beta", "3"}});
                break;
            case LockKeptElsewhere:
                // holding() confirms that the lock was really taken before the action runs.
                anotherCopySaving.emplace("DBConfig.xls", false);
                QVERIFY(anotherCopySaving->holding());
                break;
        }

        MessageBoxAnswer box(QMessageBox::Yes);
        if (deleting) {
            // Game02 under alpha is the node whose delete must fail.
            window.tvDB->setCurrentItem(window.tvDB->topLevelItem(0)->child(1));
            window.actDelServer->trigger();
        } else {
            // Runs inside the dialog's modal loop: it enters gamma, saves, then rejects the dialog
            // so trigger() can return. The failed save must not leave gamma in the tree, the list
            // or the file.
            QTimer::singleShot(0, [] {
                auto* dialog = qobject_cast<TfrmDBConfig*>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                dialog->findChild<QLineEdit*>("edtServer")->setText(QStringLiteral("gamma"));
                dialog->findChild<QPushButton*>("btnSave")->click();
                dialog->reject();
            });
            window.actAddServer->trigger();
        }
        // Lifts the size limit and the save lock before checking messages and reading the file
        // back.
        limit.reset();
        anotherCopySaving.reset();
        QCOMPARE(box.texts, messages);

        const QStringList hosts{QStringLiteral("alpha"), QStringLiteral("beta")};
        QStringList inTree;
        for (int i = 0; i < window.tvDB->topLevelItemCount(); ++i)
            inTree << window.tvDB->topLevelItem(i)->text(0);
        QCOMPARE(inTree, hosts);
        // A failed delete must also keep both database nodes under alpha.
        if (deleting) QCOMPARE(window.tvDB->topLevelItem(0)->childCount(), 2);
        // Compares host names only, so the changed port in the ChangedElsewhere case does not
        // affect the check.
        const auto listed = [](const TServerList& list) {
            QStringList names;
            for (int i = 0; i < list.Count(); ++i)
                names << QString::fromStdString(list.Items(i)->sServer);
            return names;
        };
        QCOMPARE(listed(*g_ServerList), hosts);
        TServerList file;
        QVERIFY(file.LoadServerFromConfig());
        QCOMPARE(listed(file), hosts);
    }

    void rightClickSelectsNodeBeforeMenu() {
        WriteConfig({{"alpha", "1"}, {"beta", "2"}});
        TfrmMain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.tvDB->setCurrentItem(window.tvDB->topLevelItem(0));
        // Points at the centre of beta's node while alpha is current, so the test can see the
        // right-click move the selection.
        const QPoint at = NodeCentre(window, window.tvDB->topLevelItem(1));
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at,
                                    window.tvDB->viewport()->mapToGlobal(at));
        // The context-menu event is sent straight to the viewport, as a right mouse press would
        // send it.
        QCoreApplication::sendEvent(window.tvDB->viewport(), &menuEvent);
        QCOMPARE(window.tvDB->selectedItems().value(0), window.tvDB->topLevelItem(1));
        // The pop-up may appear after the event returns, so QTRY_VERIFY polls until it shows.
        QTRY_VERIFY(window.pmDB->isVisible());
        // The menu holds only the delete action.
        QCOMPARE(window.pmDB->actions(), QList<QAction*>{window.actDelServer});
        window.pmDB->close();
        // Only a left click is a click: the status line stays empty.
        QCOMPARE(window.statMainPanel0->text(), QString());
    }

    void ctrlXClosesFromEditBox() {
        TfrmMain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Selected text in focused edtPlay is what Ctrl+X would normally cut.
        window.edtPlay->setText(QStringLiteral("abc"));
        window.edtPlay->selectAll();
        window.edtPlay->setFocus();
        QTRY_VERIFY(window.edtPlay->hasFocus());
        // Cleared beforehand so that the check after closing can tell whether anything set the
        // flag.
        g_bStop = false;

        QTest::keyClick(window.edtPlay, Qt::Key_X, Qt::ControlModifier);
        QVERIFY(!window.isVisible());
        // The window closes instead of cutting: the selected text is still in the box.
        QCOMPARE(window.edtPlay->text(), QStringLiteral("abc"));
        QVERIFY(!g_Info);   // the shared objects are released
        QVERIFY(!g_bStop);  // no worker ran: the stop flag is left alone
    }

    // Sends the throwing event first, then a normal one, to check that delivery goes on after the
    // failure.
    void escapingFailureShowsItsTextAndGoesOn() {
        ThrowingObject target;
        MessageBoxAnswer answer;
        QEvent failing(QEvent::User);
        QCoreApplication::sendEvent(&target, &failing);
        // The box shows the exception's what() text exactly, with nothing added.
        QCOMPARE(answer.texts, QStringList{QStringLiteral("读取失败: boom")});
        QEvent next(static_cast<QEvent::Type>(QEvent::User + 1));
        QCoreApplication::sendEvent(&target, &next);
        QCOMPARE(target.handled, 1);
    }
};

KORVANE_MAINFRM_TEST_MAIN(TestMainfrmStartup)
#include "tst_mainfrm_startup.moc"
