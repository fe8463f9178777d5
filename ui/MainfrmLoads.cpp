// The main window's loads: starting the page loader, the re-sorter and the
// item ranker, the progress tick that shows their count and draws the current
// page, and paging through the list.
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>

#include "data/uDBConfig.h"
#include "data/uGlobal.h"
#include "data/uPlay.h"
#include "platform/odbc/DbConnection.h"
#include "ui/Mainfrm.h"
#include "ui/MainfrmText.h"
#include "ui/SpinEdit.h"
#include "ui/WorkerStop.h"
#include "workers/thdLoadItemPlay.h"
#include "workers/thdLoadPlay.h"
#include "workers/thdSortPlay.h"

namespace {

constexpr int kRankColumn = 7;

// What the status line says when a load or ranking ended short: which
// statement failed, when one did, how far it got, and that the list is not
// the whole answer.
QString ShortLoadNotice(int iCurIndex, int iCount, TLoadStatement failed) {
    if (iCurIndex == -1)
        return QStringLiteral("物品排行中断：只统计到%1个角色，排行不完整！").arg(iCount);
    switch (failed) {
        case TLoadStatement::FirstPage:
            if (iCount == 0)
                return QStringLiteral("加载失败：读取第一页角色的查询失败，列表为空！");
            break;
        case TLoadStatement::AllRows:
            return QStringLiteral("加载中断：读取全部角色的查询失败，只读取到%1条，列表不完整！")
                .arg(iCount);
        case TLoadStatement::None:
            break;
    }
    return QStringLiteral("加载中断：只读取到%1条，列表不完整！").arg(iCount);
}

}  // namespace

void TfrmMain::ShowMoneyRank(const std::string& sServer, const std::string& sDB,
                             const std::string& sCond, int iIndex, int iServer) {
    StopRunningWorker();
    SetActionsEnabled(false);
    ShowLoadCount(0);
    if (iIndex >= 0) SetRankTitle(QStringLiteral("货币") + QString::number(iIndex + 1));

    const bool bReSort = sServer.empty() && sDB.empty() && sCond.empty() && g_PlayList.get()->bFull;
    if (bReSort) {
        NewWorker<TthdSortPlay>().SortPlay(iIndex, *g_Info);
    } else {
        if (!(iServer >= 0 ? g_ServerList->ConnectToDB(iServer, sDB)
                           : g_ServerList->ConnectToDB(sServer, sDB))) {
            ConnectionFailed();
            return;
        }
        g_PlayList.get()->Clear();
        NewWorker<TthdLoadPlay>().LoadPlay(sCond, iIndex, *g_Info);
    }
    if (!tmrLoad->isActive()) tmrLoad->start();
}

void TfrmMain::ShowItemRank(const std::string& sServer, const std::string& sDB,
                            const std::string& sItemIndex) {
    StopRunningWorker();
    SetActionsEnabled(false);
    ShowLoadCount(0);
    SetRankTitle(QStringLiteral("物品") + QString::fromStdString(sItemIndex));
    ClearPlayRows();
    if (!g_ServerList->ConnectToDB(sServer, sDB)) {
        ConnectionFailed();
        return;
    }
    g_PlayList.get()->Clear();
    NewWorker<TthdLoadItemPlay>().LoadPlay(sItemIndex, *g_Info);
    if (!tmrLoad->isActive()) tmrLoad->start();
}

// The list of the database shown before must not stay on show under the new
// one's name, nor come back through the page buttons.
void TfrmMain::ConnectionFailed() { ConnectionFailed(g_conDB->lastError()); }

void TfrmMain::ConnectionFailed(const std::string& sReason) {
    tmrLoad->stop();  // a tick would show the count of the load stopped before
    const std::shared_ptr<TPlayList> list = g_PlayList.get();
    list->Clear();
    list->bFull = false;  // a ranking must then reload, and meet the failure again
    ClearPlayRows();
    ShowLoadCount(0);
    SetActionsEnabled(true);
    ShowMessage(WithReason(QStringLiteral("连接数据库失败！"), sReason));
}

void TfrmMain::tmrLoadTimer() {
    tmrLoad->stop();
    // Finished is read first: the count and page drawn below are then final
    // when it says so, and the last tick shows the last state.
    const bool bFinished = g_Info->bFinish;
    const int iCount = g_Info->iCur;
    ShowLoadCount(iCount);
    ShowRankPage(m_iCurPage);
    if (!bFinished) {
        tmrLoad->start();
        return;
    }
    // The worker's own connect failed (the window's own connection may still
    // look open): told as the window's failed connect is.
    if (g_Info->bNoConnection) {
        ConnectionFailed(g_Info->sInfo);
        return;
    }
    SetActionsEnabled(true);
    if (g_Info->bShort)
        ShowStatus(ShortLoadNotice(g_PlayList.get()->iCurIndex, iCount, g_Info->loadStatement));
}

void TfrmMain::ShowLoadCount(int iCount) {
    lblCountPerPage->setText(QStringLiteral("共") + QString::number(iCount) + QStringLiteral("条"));
    m_iMAXPage = (iCount - 1) / PAGE_SIZE + 1;
    sePage->setMaxValue(m_iMAXPage);
    lblMAXPage->setText(QStringLiteral("当前页：") + QString(18, u' ') + u'/' +
                        QString::number(m_iMAXPage));
}

void TfrmMain::ShowRankPage(int iShowPage) {
    m_iCurPage = iShowPage > 0 ? iShowPage : 1;
    const std::shared_ptr<TPlayList> list = g_PlayList.get();
    const long long start = static_cast<long long>(m_iCurPage - 1) * PAGE_SIZE;
    if (list->Count() < start) return;
    if (!list->bChanged && m_iCurPage == list->iCurPage) return;

    const std::vector<TPlay> page = list->DrawPage(m_iCurPage);
    const int iCurIndex = list->iCurIndex;
    // Held back from painting while the rows are rewritten.
    gridPlay->setUpdatesEnabled(false);
    if (page.empty()) {
        ClearPlayRows();
    } else {
        gridPlay->setRowCount(static_cast<int>(page.size()));
        for (std::size_t k = 0; k < page.size(); ++k)
            FillPlayRow(static_cast<int>(k), page[k], iCurIndex);
    }
    gridPlay->setUpdatesEnabled(true);
    SetActionsEnabled(true);
}

void TfrmMain::actPriorExecute() {
    if (m_iCurPage <= 1) {
        ShowStatus(QStringLiteral("已是第一页"));
        return;
    }
    sePage->setValue(m_iCurPage - 1);
    ShowRankPage(sePage->value());
}

void TfrmMain::actNextExecute() {
    if (m_iCurPage >= m_iMAXPage) {
        ShowStatus(QStringLiteral("已是最后一页"));
        return;
    }
    sePage->setValue(m_iCurPage + 1);
    ShowRankPage(sePage->value());
}

void TfrmMain::actJumpToExecute() {
    const int iPage = sePage->value();
    if (iPage <= 0)
        ShowStatus(QStringLiteral("已是第一页"));
    else if (iPage > m_iMAXPage)
        ShowStatus(QStringLiteral("已是最后一页"));
    else
        ShowRankPage(iPage);
}

void TfrmMain::SetCell(int row, int column, const QString& sText) {
    if (QTableWidgetItem* item = gridPlay->item(row, column))
        item->setText(sText);
    else
        gridPlay->setItem(row, column, new QTableWidgetItem(sText));
}

void TfrmMain::ClearPlayRows() {
    gridPlay->setRowCount(1);
    for (int column = 0; column < gridPlay->columnCount(); ++column) SetCell(0, column, QString());
}

void TfrmMain::FillPlayRow(int row, const TPlay& play, int iCurIndex) {
    SetCell(row, 0, QString::number(play.iID));
    SetCell(row, 1, QString::fromStdString(play.sCharacter));
    SetCell(row, 2, QString::fromStdString(play.sAccount));
    SetCell(row, 3, QString::fromStdString(play.sUserID));
    SetCell(row, 4, QString::number(play.iSex));
    SetCell(row, 5, QString::number(play.iJob));
    SetCell(row, 6, QString::number(play.iLevel));
    QString sRank;
    if (iCurIndex >= 0 && iCurIndex < static_cast<int>(play.money.size()))
        sRank = QString::number(play.money[static_cast<std::size_t>(iCurIndex)]);
    else if (iCurIndex == -1)
        sRank = QString::number(play.iItem);
    SetCell(row, kRankColumn, sRank);
}

void TfrmMain::SetRankTitle(const QString& sTitle) {
    auto* header = gridPlay->horizontalHeaderItem(kRankColumn);
    if (header)
        header->setText(sTitle);
    else
        gridPlay->setHorizontalHeaderItem(kRankColumn, new QTableWidgetItem(sTitle));
}
