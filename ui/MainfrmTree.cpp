// The main window's server tree: clicks, the database listing, finding a
// node, deleting a server entry and reloading the server list.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <utility>
#include <vector>

#include "data/uDB.h"
#include "data/uDBConfig.h"
#include "data/uGlobal.h"
#include "platform/odbc/DbConnection.h"
#include "platform/odbc/DbQuery.h"
#include "ui/Loadingfrm.h"
#include "ui/Mainfrm.h"
#include "ui/MainfrmText.h"

namespace {

const QString kLoadingDatabases = QStringLiteral("加载服务器数据库");

// Runs its action when the scope is left, also by an exception.
template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F action) : m_action(std::move(action)) {}
    ~ScopeExit() { m_action(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F m_action;
};

// Every node in the tree's order: each server, then its databases.
std::vector<QTreeWidgetItem*> NodesInOrder(const QTreeWidget* tree) {
    std::vector<QTreeWidgetItem*> nodes;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* server = tree->topLevelItem(i);
        nodes.push_back(server);
        for (int k = 0; k < server->childCount(); ++k) nodes.push_back(server->child(k));
    }
    return nodes;
}

QIcon DatabaseIcon() {
    QIcon icon(QStringLiteral(":/images/database.png"));
    icon.addFile(QStringLiteral(":/images/database-selected.png"), QSize(), QIcon::Selected);
    return icon;
}

// Points the shared connection back at a target without opening it: that
// server may have gone silent meanwhile, and a login there blocks the window
// until it times out. The next command that needs the connection reopens it.
void RestoreLater(const db::DbTarget& target) {
    g_conDB->close();
    g_conDB->setTarget(target);
    g_sCurServer = target.server;
    g_sCurDB = target.database;
}

}  // namespace

int TfrmMain::ServerIndexOf(QTreeWidgetItem* node) const {
    return tvDB->indexOfTopLevelItem(node->parent() ? node->parent() : node);
}

QTreeWidgetItem* TfrmMain::SelectedNode() const {
    const QList<QTreeWidgetItem*> selected = tvDB->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

void TfrmMain::ShowTreePopup(const QPoint& pos) {
    if (QTreeWidgetItem* node = tvDB->itemAt(pos)) tvDB->setCurrentItem(node);
    pmDB->popup(tvDB->viewport()->mapToGlobal(pos));
}

void TfrmMain::tvDBClick() {
    QTreeWidgetItem* node = SelectedNode();
    if (!node) return;
    if (!node->parent()) {
        ShowStatus(QStringLiteral("当前服务器： ") + node->text(0));
        return;
    }
    const QString sDB = node->text(0);
    const QString sServer = node->parent()->text(0);
    edtPlay->clear();
    ShowStatus(QStringLiteral("当前数据库： ") + sServer + QStringLiteral("--") + sDB);
    ClearPlayGrid();
    ShowLoadCount(0);
    // The connect blocks the window, on a silent server for the whole login
    // time-out: the emptied list is drawn first, not the old database's rows.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ScopeExit restoreCursor([] { QApplication::restoreOverrideCursor(); });
    // The grid lays out its new rows only later, so its viewport may not be
    // marked for drawing yet, and the window's repaint would leave it out.
    gridPlay->viewport()->update();
    repaint();
    const int iServer = ServerIndexOf(node);
    ShowMoneyRank(g_ServerList->Items(iServer)->sServer, sDB.toStdString(), std::string(), -2,
                  iServer);
}

void TfrmMain::tvDBDblClick() {
    ShowStatus(kLoadingDatabases);
    frmLoading->ShowInfo(kLoadingDatabases);
    tmrLoadDB->start();
}

void TfrmMain::tmrLoadDBTimer() {
    tmrLoadDB->stop();
    actFindDB->setEnabled(false);
    ScopeExit done([this] {
        frmLoading->hide();
        actFindDB->setEnabled(true);
    });
    QTreeWidgetItem* node = SelectedNode();
    if (node && !node->parent() && node->childCount() == 0) ListDatabases(node);
}

void TfrmMain::ListDatabases(QTreeWidgetItem* serverNode) {
    m_bListing = true;
    // The searches and rankings go on with the database the grid shows, so
    // the connection returns there once the probing is over.
    const db::DbTarget previous = g_conDB->target();
    ScopeExit restore([this, previous] {
        if (!previous.empty()) RestoreLater(previous);
        m_bListing = false;
        if (std::exchange(m_bCloseAfterListing, false))
            QTimer::singleShot(0, this, &TfrmMain::close);
    });

    TServer* server = g_ServerList->Items(ServerIndexOf(serverNode));
    if (!server->LoadDBList()) {
        frmLoading->hide();
        ShowMessage(WithReason(QStringLiteral("服务器连接失败或服务器没有对应的数据库！"),
                               g_conDB->lastError()));
        return;
    }
    // A statement that failed leaves the shared query closed, where a
    // finished one stays open at its end: the names, or a database's probe.
    bool bShort = !g_qryTmp->active();
    const std::vector<std::string> names = server->slDB;
    const QIcon databaseIcon = DatabaseIcon();

    {
        setEnabled(false);
        ScopeExit enable([this] { setEnabled(true); });
        for (std::size_t i = 0; i < names.size(); ++i) {
            OpenDB(server->sServer, server->sPort, names[i], server->sUser, server->sPWD);
            if (TableExists("TBL_CHARACTER")) {
                frmLoading->ShowInfo(
                    QStringLiteral("加载服务器数据库(%1/%2)").arg(i + 1).arg(names.size()));
                auto* node = new QTreeWidgetItem(serverNode);
                node->setText(0, QString::fromStdString(names[i]));
                node->setIcon(0, databaseIcon);
            } else if (!g_qryTmp->active()) {
                bShort = true;
            }
            if (i % 10 == 0) QCoreApplication::processEvents();
        }
    }
    serverNode->setExpanded(true);
    if (bShort) ShowStatus(kListingCutShort);
}

void TfrmMain::actFindDBExecute() {
    const QString sKey = FoldLatinCase(TrimTyped(edtDBKey->text()));
    const std::vector<QTreeWidgetItem*> nodes = NodesInOrder(tvDB);
    if (!sKey.isEmpty() && !nodes.empty()) {
        QTreeWidgetItem* start = SelectedNode();
        const auto found = std::find(nodes.begin(), nodes.end(), start);
        const std::size_t startIndex = found == nodes.end() ? 0 : found - nodes.begin();
        // From the node after the start, round to the start itself.
        for (std::size_t step = 1; step <= nodes.size(); ++step) {
            QTreeWidgetItem* node = nodes[(startIndex + step) % nodes.size()];
            if (FoldLatinCase(node->text(0)).contains(sKey)) {
                tvDB->setCurrentItem(node);
                tvDB->scrollToItem(node);
                return;
            }
        }
    }
    ShowMessage(QStringLiteral("未找到匹配的数据库！"));
}

void TfrmMain::actDelServerExecute() {
    QTreeWidgetItem* node = SelectedNode();
    if (!node) return;
    QTreeWidgetItem* serverNode = node->parent();
    if (!serverNode) {
        ShowMessage(QStringLiteral("不允许直接删除服务器！请选中数据库，在进行操作！"));
        return;
    }
    const auto answer = QMessageBox::question(this, QStringLiteral("删除确认"),
                                              QStringLiteral("是否需要删除此数据库配置？"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) return;
    // The entry is gone, so all of its nodes go with it; a failed save
    // leaves the entry, and so the nodes.
    if (g_ServerList->DelConfigAt(ServerIndexOf(serverNode))) {
        delete serverNode;
        LabelServerNodes();
    } else {
        ShowMessage(
            SaveRefusal(*g_ServerList, QStringLiteral("删除数据库配置失败！"),
                        QStringLiteral("无法写入服务器配置文件DBConfig.xls，"
                                       "删除数据库配置失败！请检查该文件是否可写后重试。")));
    }
}

void TfrmMain::actLoadConfigExecute() {
    // A failed reload keeps the list as it was.
    if (!g_ServerList->ReloadServerFromConfig())
        ShowStatus(g_ServerList->ConfigUnreadable() ? kConfigUnreadable : kConfigNotFound);
    FillServerTree();
}
