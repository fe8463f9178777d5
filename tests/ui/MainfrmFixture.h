// Shared pieces of the main window's tests: the application set-up, game
// databases for the stand-in, the server list file, modal box answering and
// driving the tree with the mouse.
#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <QtTest>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "data/DBdm.h"
#include "data/uDBConfig.h"
#include "data/uGlobal.h"
#include "data/uPlay.h"
#include "support/Standin.h"
#include "ui/Application.h"
#include "ui/Loadingfrm.h"
#include "ui/Mainfrm.h"
#include "ui/SpinEdit.h"

namespace fixture {

inline const std::string kUser = "sa";
inline const std::string kPassword = "Korvane#1";

struct Character {
    std::int32_t id = 0;
    std::string name;
    std::string account;
    std::string userID;
    std::int32_t sex = 0;
    std::int32_t job = 0;
    std::int32_t level = 0;
    std::array<std::int32_t, 100> money{};
};

// Characters prefix001, prefix002, ... with user ids "<prefix>-00001", ...;
// currency 1 (index 0) spreads over negative and positive amounts with
// repeats, currency 100 (index 99) is the number.
inline std::vector<Character> MakeCharacters(const std::string& prefix, int count) {
    std::vector<Character> characters;
    for (int i = 1; i <= count; ++i) {
        Character c;
        c.id = i;
        char number[16];
        std::snprintf(number, sizeof number, "%03d", i);
        c.name = prefix + number;
        std::snprintf(number, sizeof number, "%05d", i);
        c.userID = prefix + "-" + number;
        c.account = "acct" + std::to_string(i);
        c.sex = i % 2;
        c.job = i % 3;
        c.level = i % 90 + 1;
        c.money[0] = (i * 37) % 101 - 50;
        c.money[99] = i;
        characters.push_back(std::move(c));
    }
    return characters;
}

inline std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (const char ch : text) {
        out += ch;
        if (ch == '\'') out += '\'';
    }
    return out + "'";
}

// The script of a game database: characters, and item tables holding
// (user id, item index, overlap) rows, all in TBL_ITEM_BAG.
inline std::string GameDatabaseSql(
    const std::vector<Character>& characters,
    const std::vector<std::tuple<std::string, int, int>>& items = {}) {
    std::string sql =
        "create table TBL_CHARACTER (FLD_ID int, FLD_CHARACTER nvarchar(30), "
        "FLD_ACCOUNT nvarchar(30), FLD_USERID nvarchar(40), FLD_SEX int, FLD_JOB int, "
        "FLD_LEVEL int, FLD_MONEY varbinary(400));\n";
    for (const char* table : {"TBL_ITEM_BODY", "TBL_ITEM_BAG", "TBL_ITEM_STORAGE"}) {
        sql += std::string("create table ") + table +
               " (FLD_USERID nvarchar(40), FLD_INDEX int, FLD_MAKEINDEX int, FLD_OVERLAP int, "
               "FLD_DURA int, FLD_DURAMAX int, FLD_BTVALUE varbinary(20), FLD_AddVale "
               "varbinary(20));\n";
    }
    sql +=
        "create table TBL_ITEM_PAIMAI (FLD_USERID nvarchar(40), FLD_INDEX int, FLD_MAKEINDEX int, "
        "FLD_OVERLAP int, FLD_DURA int, FLD_DURAMAX int, FLD_BTVALUE varbinary(20), "
        "FLD_ADDVALUE varbinary(20));\n";
    for (const Character& c : characters) {
        sql += "insert into TBL_CHARACTER values (" + std::to_string(c.id) + ", " + Quoted(c.name) +
               ", " + Quoted(c.account) + ", " + Quoted(c.userID) + ", " + std::to_string(c.sex) +
               ", " + std::to_string(c.job) + ", " + std::to_string(c.level) + ", " +
               testsupport::blobLiteral(testsupport::moneyBlob(c.money)) + ");\n";
    }
    int makeIndex = 1;
    for (const auto& [userID, index, overlap] : items) {
        sql += "insert into TBL_ITEM_BAG values (" + Quoted(userID) + ", " + std::to_string(index) +
               ", " + std::to_string(makeIndex++) + ", " + std::to_string(overlap) +
               ", 0, 0, NULL, NULL);\n";
    }
    return sql;
}

// Writes "DBConfig.xls" in the current directory with these (host, port).
inline void WriteConfig(const std::vector<std::pair<std::string, std::string>>& servers) {
    std::filesystem::remove("DBConfig.xls");
    TServerList list;
    for (const auto& [host, port] : servers) QVERIFY(list.AddConfig(host, port, kUser, kPassword));
}

// A window's caption as the window system shows it: Qt appends the
// application's display name, when one is set, to every window's title.
inline QString ShownTitle(QWidget& window) {
    window.winId();
    const QString title = window.windowHandle()->title();
    const QString displayName = QGuiApplication::applicationDisplayName();
    if (displayName == QCoreApplication::applicationName() || title.endsWith(displayName))
        return title;
    return title.isEmpty() ? displayName : title + QStringLiteral(" — ") + displayName;
}

// Answers every message box that opens while it lives, keeping its texts.
class MessageBoxAnswer {
public:
    explicit MessageBoxAnswer(QMessageBox::StandardButton answer = QMessageBox::Ok) {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            texts << box->text();
            titles << ShownTitle(*box);
            const QCursor* cursor = QApplication::overrideCursor();
            cursors << (cursor ? cursor->shape() : Qt::ArrowCursor);
            for (QAbstractButton* shown : box->buttons()) buttons << shown->text();
            QAbstractButton* button = box->button(answer);
            (button ? button : box->buttons().value(0))->click();
        });
        m_timer.start();
    }
    QStringList texts;
    QStringList titles;
    QStringList buttons;
    QList<Qt::CursorShape> cursors;  // over each box; the arrow when none is set

private:
    QTimer m_timer;
};

// Whether a box's text is the failure with a reason on the next line.
inline bool ToldWithReason(const QString& sText, const QString& sFailure) {
    return sText.startsWith(sFailure + u'\n') && sText.size() > sFailure.size() + 1;
}

inline QPoint NodeCentre(const TfrmMain& window, QTreeWidgetItem* node) {
    window.tvDB->scrollToItem(node);
    return window.tvDB->visualItemRect(node).center();
}

inline void ClickNode(TfrmMain& window, QTreeWidgetItem* node) {
    QTest::mouseClick(window.tvDB->viewport(), Qt::LeftButton, {}, NodeCentre(window, node));
}

// What the window system sends for a double click; QTest::mouseDClick alone
// sends only the double-click event, without the first click.
inline void SendDoubleClick(QWidget* widget, QPoint at) {
    QTest::mousePress(widget, Qt::LeftButton, {}, at);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

// A double click on the node, then the listing that it arms, to its end.
inline void DoubleClickNode(TfrmMain& window, QTreeWidgetItem* node) {
    SendDoubleClick(window.tvDB->viewport(), NodeCentre(window, node));
    QTRY_VERIFY_WITH_TIMEOUT(!window.tmrLoadDB->isActive() && !window.frmLoading->isVisible(),
                             20000);
}

inline QTreeWidgetItem* ChildNamed(QTreeWidgetItem* server, const QString& name) {
    for (int i = 0; i < server->childCount(); ++i) {
        if (server->child(i)->text(0) == name) return server->child(i);
    }
    return nullptr;
}

inline QStringList ChildTexts(QTreeWidgetItem* server) {
    QStringList texts;
    for (int i = 0; i < server->childCount(); ++i) texts << server->child(i)->text(0);
    return texts;
}

inline bool LoadIdle(const TfrmMain& window) {
    return g_Info->bFinish && !window.tmrLoad->isActive();
}

inline QString Cell(const TfrmMain& window, int row, int column) {
    const QTableWidgetItem* item = window.gridPlay->item(row, column);
    return item ? item->text() : QString();
}

// The commands that start a load on the database on show, as rows of the
// column "command".
inline void AddSearchAndRankingRows() {
    QTest::newRow("search") << QStringLiteral("search");
    QTest::newRow("currency ranking") << QStringLiteral("currency ranking");
    QTest::newRow("item ranking") << QStringLiteral("item ranking");
    QTest::newRow("reset") << QStringLiteral("reset");
}

// Starts one of those commands the way the user does; a search looks for
// sText, an item ranking for the item index sText.
inline void StartSearchOrRanking(TfrmMain& window, const QString& command, const QString& sText) {
    if (command == "search" || command == "item ranking") {
        window.cbbKeyType->setCurrentIndex(command == "search" ? 0 : 1);
        window.edtPlay->setText(sText);
        window.actFindPlay->trigger();
    } else if (command == "currency ranking") {
        window.actSvrMoneyRank->trigger();
    } else if (command == "reset") {
        window.actResetFind->trigger();
    }
}

// The page label with this page count.
inline QString PageLabel(int pages) {
    return QStringLiteral("当前页：") + QString(18, u' ') + u'/' + QString::number(pages);
}

inline QString RankTitle(const TfrmMain& window) {
    const QTableWidgetItem* item = window.gridPlay->horizontalHeaderItem(7);
    return item ? item->text() : QString();
}

}  // namespace fixture

// Every test program runs with the program's own application object and data
// module, in a directory of its own where "DBConfig.xls" lives.
#define KORVANE_MAINFRM_TEST_MAIN(TestClass)                                  \
    int main(int argc, char** argv) {                                         \
        TApplication app(argc, argv);                                         \
        TApplication::setQuitOnLastWindowClosed(false);                       \
        QDir::setCurrent(QString::fromStdString(testsupport::makeTempDir())); \
        TdmDB dmDB;                                                           \
        TestClass test;                                                       \
        return QTest::qExec(&test, argc, argv);                               \
    }
