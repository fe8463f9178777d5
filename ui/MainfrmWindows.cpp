// The main window's openings of the character detail window, the currency
// total window and the add-server dialog. Each window is created anew for
// one use and freed when it is no longer needed, so a long day of use does
// not pile up closed windows.
#include <QString>
#include <QTimer>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "data/uDBConfig.h"
#include "data/uGlobal.h"
#include "platform/odbc/DbConnection.h"
#include "ui/Application.h"
#include "ui/DBConfigfrm.h"
#include "ui/Mainfrm.h"
#include "ui/MainfrmText.h"
#include "ui/PlayInfofrm.h"
#include "ui/ServerMoneyfrm.h"
#include "ui/WorkerStop.h"

void TfrmMain::gridPlayDblClick() {
    // A running worker is not checked: the window reads the database the
    // shared connection is on, reopened first when a listing left it closed.
    if (!g_conDB->target().empty()) g_ServerList->ConnectToDB("", "");
    const std::string sUserID = SelectedUserID().toStdString();
    auto window = std::make_unique<TfrmPlayInfo>(this);
    frmPlayInfo = window.get();
    try {
        if (!window->ViewPlayInfo(sUserID)) {
            ShowStatus("未找到该角色！");
            return;
        }
    } catch (const std::exception& error) {
        TApplication::ShowException(QString::fromUtf8(error.what()));
        return;
    }
    window->exec();
}

void TfrmMain::actServerMoneyExecute() {
    if (!g_ServerList->ConnectToDB("", "")) {
        ShowStatus("未连接到数据库！无法查看！");
        return;
    }
    // A load still on its way is stopped here and its last state drawn, so
    // that the progress tick does not take the totaller's end for the load's.
    if (tmrLoad->isActive()) {
        StopRunningWorker();
        tmrLoadTimer();
    }
    // Owned by the main window; it frees itself once its totaller has
    // finished, since the totaller writes into it until then.
    auto* window = new TfrmServerMoney(this);
    frmServerMoney = window;
    window->CalculateServerMoney();
    window->exec();
    const std::optional<std::string> failure = window->ConnectFailure();
    window->ReleaseWhenFinished();
    // The totaller could not connect, though this thread's connection looked open.
    if (failure) ShowMessage(WithReason(QStringLiteral("连接数据库失败！"), *failure));
}

void TfrmMain::actAddServerExecute() {
    auto dialog = std::make_unique<TfrmDBConfig>(this);
    frmDBConfig = dialog.get();
    dialog->NewDB(QString());
    FillServerTree();
}
