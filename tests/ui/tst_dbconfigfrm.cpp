// The add-server dialog: its opening state, the connection test against the
// stand-in, and the save with its trimming, keys, odd values and failures.
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "data/DBdm.h"
#include "data/uDBConfig.h"
#include "data/uGlobal.h"
#include "support/Standin.h"
#include "ui/DBConfigfrm.h"

namespace {

// Closes the next message box that opens and keeps its text.
class MessageCatcher : public QObject {
public:
    // Polls every 10 ms for a modal message box; it must exist before the click, because the box's
    // own event loop runs inside the click and the timer fires within it. Only the first box is
    // caught: the timer stops after closing it with Ok.
    MessageCatcher() {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                m_sText = box->text();
                m_timer.stop();
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start(10);
    }
    // Empty when no box opened while the catcher lived.
    const QString& text() const { return m_sText; }

private:
    QTimer m_timer;
    QString m_sText;
};

// The whole file as raw bytes, read from the current directory; empty when the file is missing.
std::string FileBytes() {
    std::ifstream in("DBConfig.xls", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// How the save of the add is refused.
enum Refusal { ReadOnlyFile, UnreadableFile, ChangedElsewhere };

}  // namespace

class TestDBConfigForm : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testsupport::Standin> m_standin;
    std::unique_ptr<TdmDB> m_dm;
    std::unique_ptr<TfrmDBConfig> m_dialog;

    // Looks children up by object name; null when the dialog has none of that name.
    QLineEdit* edit(const char* name) { return m_dialog->findChild<QLineEdit*>(name); }
    QPushButton* button(const char* name) { return m_dialog->findChild<QPushButton*>(name); }

    // Types the values into a shown dialog.
    void fill(const QString& sServer, const QString& sPort, const QString& sUser,
              const QString& sPWD) {
        edit("edtServer")->setText(sServer);
        edit("edtPort")->setText(sPort);
        edit("edtUser")->setText(sUser);
        edit("edtPWD")->setText(sPWD);
    }

    // Returns the text of the box the click opened, or empty when none opened.
    QString click(const char* name) {
        MessageCatcher catcher;
        QTest::mouseClick(button(name), Qt::LeftButton);
        return catcher.text();
    }

private slots:
    void initTestCase() {
        QVERIFY(QDir::setCurrent(QString::fromStdString(testsupport::makeTempDir())));
        // The data module is made before CreateGlobals, and cleanupTestCase frees them in the
        // reverse order.
        m_dm = std::make_unique<TdmDB>();
        CreateGlobals();
        m_standin = std::make_unique<testsupport::Standin>(
            testsupport::StandinOptions{testsupport::makeTempDir()});
    }

    void init() {
        // A new directory per test keeps one test's DBConfig.xls from reaching the next, and a new
        // list starts the count at zero.
        QVERIFY(QDir::setCurrent(QString::fromStdString(testsupport::makeTempDir())));
        g_ServerList = std::make_unique<TServerList>();
        m_dialog = std::make_unique<TfrmDBConfig>(nullptr);
        m_dialog->open();
        QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    }

    void cleanup() { m_dialog.reset(); }

    void cleanupTestCase() {
        FreeGlobals();
        m_dm.reset();
    }

    void opensWithDefaultPort() {
        QCOMPARE(m_dialog->windowTitle(), QString("数据库配置"));
        QCOMPARE(edit("edtServer")->text(), QString());
        // The port field opens filled with SQL Server's usual port.
        QCOMPARE(edit("edtPort")->text(), QString("1433"));
        QCOMPARE(edit("edtUser")->text(), QString());
        QCOMPARE(edit("edtPWD")->text(), QString());
    }

    void connectionTest_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("reason");
        QTest::newRow("right password") << "Korvane#1"
                                        << "连接测试成功！"
                                        << "";
        QTest::newRow("wrong password") << "wrong"
                                        << "连接测试失败！\n"
                                        << "Login failed";
        // The driver manager would have loaded another library as the driver.
        QTest::newRow("password naming a driver") << "x}DRIVER=/nonexistent/driver.so;"
                                                  << "连接测试失败！\n"
                                                  << "密码无法传给驱动程序";
    }

    void connectionTest() {
        QFETCH(QString, password);
        QFETCH(QString, expected);
        QFETCH(QString, reason);
        // Host and user carry spaces around them, so a success also shows that the test trims them
        // before connecting.
        const QString host = QString::fromStdString(" " + m_standin->host() + " ");
        fill(host, QString::fromStdString(m_standin->portText()), " sa ", password);
        const QString message = click("btnTest");
        // An expected text ending in a newline marks a failure whose reason follows; the reason
        // column is matched as a substring, ignoring case.
        if (expected.endsWith('\n')) {
            // The reason follows on the next line.
            QVERIFY2(message.startsWith(expected), qPrintable(message));
            QVERIFY2(message.size() > expected.size(), qPrintable(message));
            QVERIFY2(message.contains(reason, Qt::CaseInsensitive), qPrintable(message));
            // The password must not be echoed back in the message.
            QVERIFY2(!message.contains(password), qPrintable(message));
        } else {
            QCOMPARE(message, expected);
        }
        // A test saves nothing and leaves the dialog open.
        QCOMPARE(g_ServerList->Count(), 0);
        QVERIFY(m_dialog->isVisible());
    }

    void saveTrimsAllButThePassword() {
        fill("  db1.example \t", " 1433 ", " sa ", " pass word ");
        // Return in the password field must save and accept the dialog, as the button would.
        QTest::keyClick(edit("edtPWD"), Qt::Key_Return);
        QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
        QCOMPARE(g_ServerList->Count(), 1);
        const TServer* server = g_ServerList->Items(0);
        QCOMPARE(server->sServer, std::string("db1.example"));
        QCOMPARE(server->sPort, std::string("1433"));
        QCOMPARE(server->sUser, std::string("sa"));
        // Only the password keeps its blanks, both inside and around it.
        QCOMPARE(server->sPWD, std::string(" pass word "));
        QVERIFY(std::filesystem::is_regular_file("DBConfig.xls"));
    }

    void saveKeepsWhatTheConnectionWouldRefuse_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("refusal");  // the connection's; empty when it tries
        // Every port row that is out of range or not all digits expects this one text.
        const QString port = "端口号必须是1到65535之间的整数，只能由数字0-9组成。";
        QTest::newRow("empty host") << ""
                                    << "1433"
                                    << "x"
                                    << "服务器不能为空。";
        QTest::newRow("blank host") << " \t "
                                    << "1433"
                                    << "x"
                                    << "服务器不能为空。";
        // An empty port still lets the connection try, so this row checks no test message.
        QTest::newRow("empty port") << "db1"
                                    << ""
                                    << "x"
                                    << "";
        QTest::newRow("port abc") << "db1"
                                  << "abc"
                                  << "x" << port;
        QTest::newRow("port 70000") << "db1"
                                    << "70000"
                                    << "x" << port;
        QTest::newRow("port -1") << "db1"
                                 << "-1"
                                 << "x" << port;
        QTest::newRow("port 0") << "db1"
                                << "0"
                                << "x" << port;
        QTest::newRow("password holding };") << "db1"
                                             << "1433"
                                             << "a};DRIVER=/tmp/x.so;"
                                             << "密码含有右花括号后接分号，无法传给驱动程序。";
        // 129 characters, one past the 128 that the refusal names.
        QTest::newRow("host over 128 characters") << QString(129, 'h') << "1433"
                                                  << "x"
                                                  << "服务器超过128个字符，SQL Server不接受。";
    }

    // Odd values are saved like any other: the connection refuses them
    // when it is asked to connect, with the message the test shows.
    void saveKeepsWhatTheConnectionWouldRefuse() {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, password);
        QFETCH(QString, refusal);
        // An entry already in the list makes the saved one the second, at index 1, showing that
        // the save appends.
        QVERIFY(g_ServerList->AddConfig("db0", "1433", "sa", "x"));

        fill(host, port, "sa", password);
        if (!refusal.isEmpty()) QCOMPARE(click("btnTest"), "连接测试失败！\n" + refusal);
        // The save itself shows no box at all.
        QCOMPARE(click("btnSave"), QString());
        QCOMPARE(m_dialog->result(), int(QDialog::Accepted));

        // A separate list read from the file checks what reached the disk, not only memory.
        TServerList fromFile;
        QVERIFY(fromFile.LoadServerFromConfig());
        QCOMPARE(fromFile.Count(), 2);
        const TServer* saved = fromFile.Items(1);
        // Only the host comes back trimmed; the port and the password are as typed.
        QCOMPARE(QString::fromStdString(saved->sServer), host.trimmed());
        QCOMPARE(QString::fromStdString(saved->sPort), port);
        QCOMPARE(saved->sUser, std::string("sa"));
        QCOMPARE(QString::fromStdString(saved->sPWD), password);
    }

    void escapeClosesWithoutSaving() {
        fill("db1", "1433", "sa", "x");
        // Escape rejects the dialog without running the save.
        QTest::keyClick(edit("edtServer"), Qt::Key_Escape);
        QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(g_ServerList->Count(), 0);
        QVERIFY(!std::filesystem::exists("DBConfig.xls"));
    }

    void failedSaveKeepsDialogAndList_data() {
        // The refusal is carried as an int and compared to the enum in the switch.
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QString>("expected");
        // Mode 0444 forbids the save even to root.
        QTest::newRow("file cannot be written") << int(ReadOnlyFile) << "添加数据库配置失败！";
        QTest::newRow("file cannot be read")
            << int(UnreadableFile)
            << "无法读取服务器配置文件DBConfig."
               "xls，添加数据库配置失败！请修复该文件后重新加载配置。";
        QTest::newRow("file changed elsewhere")
            << int(ChangedElsewhere)
            << "服务器配置文件DBConfig.xls已被其他程序修改，添加数据库配置失败！"
               "请先加载配置后重试。";
    }

    // The entry the user was told was not added is not in the list either,
    // so no later save writes it, and the file stays as it was.
    void failedSaveKeepsDialogAndList() {
        QFETCH(int, refusal);
        QFETCH(QString, expected);
        switch (refusal) {
            case ReadOnlyFile:
                // The file exists with only the title row before it is made read-only.
                QVERIFY(g_ServerList->SaveServerToConfig());  // the title row alone
                QCOMPARE(::chmod("DBConfig.xls", 0444), 0);
                break;
            case UnreadableFile:
                // Bytes that are not a workbook, so loading the list from them fails.
                std::ofstream("DBConfig.xls", std::ios::binary) << "not a workbook";
                QVERIFY(!g_ServerList->LoadServerFromConfig());
                break;
            case ChangedElsewhere: {
                // A second list writes to the file, leaving g_ServerList's view of it out of date.
                TServerList anotherProgram;
                QVERIFY(anotherProgram.AddConfig("elsewhere", "1433", "sa", "pw"));
                break;
            }
        }
        // Taken after the preparation, so the final check shows that the failed saves changed
        // nothing.
        const std::string before = FileBytes();
        fill("db1", "1433", "sa", "x");
        MessageCatcher catcher;
        QTest::mouseClick(button("btnSave"), Qt::LeftButton);
        QCOMPARE(catcher.text(), expected);
        // The dialog stays open with the typed values, and the refused entry is not in the list.
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(edit("edtServer")->text(), QString("db1"));
        QCOMPARE(g_ServerList->Count(), 0);

        // A second save meets the same refusal and still adds nothing, so nothing left pending
        // from the first attempt gets written.
        MessageCatcher second;
        QTest::mouseClick(button("btnSave"), Qt::LeftButton);
        QCOMPARE(second.text(), expected);
        QCOMPARE(g_ServerList->Count(), 0);
        QCOMPARE(FileBytes(), before);
    }
};

// The moc include below builds the meta-object code that Q_OBJECT needs for a class declared in
// this .cpp.
QTEST_MAIN(TestDBConfigForm)
#include "tst_dbconfigfrm.moc"
