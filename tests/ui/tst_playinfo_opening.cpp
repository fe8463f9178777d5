// The main window's openings of its windows: the detail window for the top
// row of the grid's selection (or a notice when the character is gone), the
// currency total window without a connection, and the add-server dialog.
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "data/DBdm.h"
#include "data/uDB.h"
#include "data/uGlobal.h"
#include "support/Standin.h"
#include "ui/DBConfigfrm.h"
#include "ui/Mainfrm.h"
#include "ui/PlayInfofrm.h"
#include "ui/ServerMoneyfrm.h"

namespace {

// Password given with user "sa" to every OpenDB call in this file.
const char* const kPassword = "Korvane#1";

// Hands the next modal window of type T that opens to a callback, which must
// close it.
template <typename T>
class ModalCatcher : public QObject {
public:
    // Polls every 10 ms for the active modal widget. The code under test blocks inside the modal
    // window's own event loop, and a timer firing there is the only way the test can reach that
    // window. If no matching window ever opens, the timer keeps running until the catcher is
    // destroyed and seen() stays false.
    explicit ModalCatcher(std::function<void(T*)> handle) : m_handle(std::move(handle)) {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // qobject_cast also matches subclasses, so ModalCatcher<QDialog> fires for a
            // QMessageBox or any other dialog, not only a bare QDialog.
            if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
                // The timer is stopped before the handler runs, so the handler runs once even if
                // the window is still modal on the next tick.
                m_timer.stop();
                m_bSeen = true;
                m_handle(window);
            }
        });
        m_timer.start(10);
    }
    bool seen() const { return m_bSeen; }

private:
    std::function<void(T*)> m_handle;
    QTimer m_timer;
    bool m_bSeen = false;
};

}  // namespace

// Tests run in declaration order and share one main window. The two tests without a connection
// come first, before any OpenDB. Each later test reconnects, because failingStatementShowsErrorBox
// switches to another database.
class TestPlayInfoOpening : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testsupport::Standin> m_standin;
    // Created before the main window and released after it in cleanupTestCase.
    std::unique_ptr<TdmDB> m_dm;
    std::unique_ptr<TfrmMain> m_main;

    // Puts user ids into column 3 of grid rows 1 to n and selects rows
    // first to last (grid rows, the title row being row 0).
    void selectRows(const QStringList& userIDs, int first, int last) {
        QTableWidget* grid = m_main->gridPlay;
        grid->clearSelection();
        // Resetting the row count drops rows left over from an earlier test.
        grid->setRowCount(static_cast<int>(userIDs.size()));
        for (int row = 0; row < userIDs.size(); ++row)
            grid->setItem(row, 3, new QTableWidgetItem(userIDs[row]));
        // Grid rows map to widget rows offset by one, across columns 0 to 7. For example,
        // selectRows({U1..U6}, 4, 6) selects widget rows 3 to 5, whose top row holds U4.
        grid->setRangeSelected(QTableWidgetSelectionRange(first - 1, 0, last - 1, 7), true);
    }

    // Outcomes that are not shown in a box are reported in this status panel.
    QString status() const { return m_main->statMainPanel0->text(); }

    // Opens the detail window of U1 and answers the error box that it meets:
    // the box's text, empty when none was shown.
    QString detailErrorText() {
        selectRows({"U1"}, 1, 1);
        QString message;
        // The catcher must exist before the double click, which blocks in the box's modal loop.
        // message is filled from inside the timer callback, and done() lets the double click
        // return.
        ModalCatcher<QMessageBox> catcher([&](QMessageBox* box) {
            message = box->text();
            box->done(QMessageBox::Ok);
        });
        m_main->gridPlayDblClick();
        return message;
    }

private slots:
    void initTestCase() {
        // Each run starts in a fresh, empty working directory.
        QVERIFY(QDir::setCurrent(QString::fromStdString(testsupport::makeTempDir())));
        const std::string dir = testsupport::makeTempDir();
        std::string game =
            "create table TBL_CHARACTER (FLD_ID int, FLD_CHARACTER nvarchar(30), FLD_ACCOUNT "
            "nvarchar(30), FLD_USERID nvarchar(30), FLD_SEX int, FLD_JOB int, FLD_LEVEL int, "
            "FLD_PKPOINT int, FLD_EXP int, FLD_MAPNAME nvarchar(30), FLD_CX int, FLD_CY int, "
            "FLD_MONEY varbinary(400), FLD_SYSVAR varbinary(400), FLD_UVAR varbinary(1020));\n";
        // Adds six characters: FLD_ID i, name Namei, user id Ui, for i from 1 to 6.
        for (int i = 1; i <= 6; ++i)
            game += "insert into TBL_CHARACTER (FLD_ID, FLD_CHARACTER, FLD_USERID) values (" +
                    std::to_string(i) + ", 'Name" + std::to_string(i) + "', 'U" +
                    std::to_string(i) + "');\n";
        testsupport::createDatabase(dir, "Game", game);
        // This database has no TBL_CHARACTER, so reading a character fails with an error that
        // names the table.
        testsupport::createDatabase(dir, "NoCharacters", "create table T (x int);");
        // One server serves both databases from the same directory.
        m_standin = std::make_unique<testsupport::Standin>(testsupport::StandinOptions{dir});
        m_dm = std::make_unique<TdmDB>();
        m_main = std::make_unique<TfrmMain>();
    }

    void cleanupTestCase() {
        m_main->close();
        m_main.reset();
        m_dm.reset();
    }

    // First, while no connection has ever been opened.
    void currencyTotalWithoutConnection() {
        m_main->actServerMoneyExecute();
        QCOMPARE(status(), QString("未连接到数据库！无法查看！"));
        // The window is never created, not just left hidden.
        QVERIFY(frmServerMoney.isNull());
    }

    void detailWithoutConnection() {
        // No connection has been opened yet, so the detail window is never built and the error box
        // is shown instead.
        QCOMPARE(detailErrorText(), QString("读取角色失败！"));
        QVERIFY(frmPlayInfo.isNull());
    }

    void detailOfTopSelectedRow() {
        QVERIFY(OpenDB(m_standin->host(), m_standin->portText(), "Game", "sa", kPassword));
        selectRows({"U1", "U2", "U3", "U4", "U5", "U6"}, 4, 6);
        QString shown;
        ModalCatcher<TfrmPlayInfo> catcher([&](TfrmPlayInfo* window) {
            shown = window->findChild<QLineEdit*>("EditUserID")->text();
            window->reject();
        });
        m_main->gridPlayDblClick();
        QVERIFY(catcher.seen());
        QCOMPARE(shown, QString("U4"));
        // A closed detail window does not stay behind.
        QVERIFY(frmPlayInfo.isNull());
    }

    void titleRowDoubleClickOpensSelectedRow() {
        QVERIFY(OpenDB(m_standin->host(), m_standin->portText(), "Game", "sa", kPassword));
        selectRows({"U1", "U2", "U3"}, 2, 3);
        QString shown;
        ModalCatcher<TfrmPlayInfo> catcher([&](TfrmPlayInfo* window) {
            shown = window->findChild<QLineEdit*>("EditUserID")->text();
            window->reject();
        });
        QWidget* titleRow = m_main->gridPlay->horizontalHeader()->viewport();
        // Double-clicks the header at x 20, half its height, which lies outside every cell. The
        // window still opens the top selected row, U2.
        QTest::mouseDClick(titleRow, Qt::LeftButton, {}, QPoint(20, titleRow->height() / 2));
        QVERIFY(catcher.seen());
        QCOMPARE(shown, QString("U2"));
    }

    void missingCharacterIsReported() {
        QVERIFY(OpenDB(m_standin->host(), m_standin->portText(), "Game", "sa", kPassword));
        selectRows({"gone"}, 1, 1);
        // Because a QDialog catcher also matches message boxes and the detail window, !seen()
        // shows that no modal window of any kind opened.
        ModalCatcher<QDialog> catcher([](QDialog* dialog) { dialog->reject(); });
        m_main->gridPlayDblClick();
        QVERIFY(!catcher.seen());
        QCOMPARE(status(), QString("未找到该角色！"));
        QVERIFY(frmPlayInfo.isNull());
    }

    void failingStatementShowsErrorBox() {
        QVERIFY(OpenDB(m_standin->host(), m_standin->portText(), "NoCharacters", "sa", kPassword));
        const QString message = detailErrorText();
        QVERIFY2(message.contains("TBL_CHARACTER"), qPrintable(message));
        QVERIFY(frmPlayInfo.isNull());
    }

    void addServerRebuildsTree() {
        ModalCatcher<TfrmDBConfig> catcher([](TfrmDBConfig* dialog) {
            // The server name is padded with spaces. The tree's last top-level item must show it
            // trimmed.
            dialog->findChild<QLineEdit*>("edtServer")->setText(" newhost ");
            dialog->findChild<QPushButton*>("btnSave")->click();
        });
        m_main->actAddServerExecute();
        QVERIFY(catcher.seen());
        QTreeWidget* tree = m_main->tvDB;
        QVERIFY(tree->topLevelItemCount() > 0);
        QCOMPARE(tree->topLevelItem(tree->topLevelItemCount() - 1)->text(0), QString("newhost"));
        QVERIFY(frmDBConfig.isNull());
    }
};

QTEST_MAIN(TestPlayInfoOpening)
#include "tst_playinfo_opening.moc"
