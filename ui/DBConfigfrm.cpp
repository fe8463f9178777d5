// The add-server dialog: layout, connection test and save.
#include "ui/DBConfigfrm.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "data/uDBConfig.h"
#include "data/uGlobal.h"
#include "platform/odbc/DbConnection.h"
#include "ui/MainfrmText.h"

// QPointer clears itself when the dialog it points to is destroyed, so a caller can test it for
// null before touching the dialog.
QPointer<TfrmDBConfig> frmDBConfig;

namespace {

// Builds one label and edit pair inside the box. The edit sits at x 82, 121 by 21 pixels, at the
// given top. The label is sized to its caption and placed so its right edge ends 16 pixels left of
// the edit, centred on the edit's height. The label comes back through the reference parameter, so
// the caller's label field is filled too.
QLineEdit* addRow(QGroupBox* box, const QString& objectName, QLabel*& label, const QString& caption,
                  int top) {
    label = new QLabel(caption, box);
    auto* edit = new QLineEdit(box);
    edit->setObjectName(objectName);
    edit->setGeometry(82, top, 121, 21);
    label->setBuddy(edit);
    label->adjustSize();
    // Worked example: a label 50 wide and 13 high at top 36 goes to x 82 - 16 - 50 = 16 and y 36 +
    // (21 - 13) / 2 = 40.
    label->move(82 - 16 - label->width(), top + (21 - label->height()) / 2);
    return edit;
}

}  // namespace

// The flags keep only a title and a close button on the window. conTest is made here, so every
// test in this dialog reuses one connection object.
TfrmDBConfig::TfrmDBConfig(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      conTest(std::make_unique<db::DbConnection>()) {
    setObjectName("frmDBConfig");
    setWindowTitle("数据库配置");
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);
    setFixedSize(238, 202);

    grpDB = new QGroupBox(this);
    grpDB->setObjectName("grpDB");
    grpDB->setGeometry(8, 8, 222, 155);
    edtServer = addRow(grpDB, "edtServer", lbl1, "服务器：", 9);
    edtPort = addRow(grpDB, "edtPort", lbl5, "端口号：", 36);
    edtUser = addRow(grpDB, "edtUser", lbl3, "登录名：", 65);
    edtPWD = addRow(grpDB, "edtPWD", lbl4, "密码：", 93);

    btnTest = new QPushButton("测试连接", grpDB);
    btnTest->setObjectName("btnTest");
    btnTest->setGeometry(138, 118, 65, 25);
    // With auto-default off, pressing Enter while the test button has focus still presses Save,
    // the default button.
    btnTest->setAutoDefault(false);
    connect(btnTest, &QPushButton::clicked, this, &TfrmDBConfig::btnTestClick);

    btnSave = new QPushButton("保存", this);
    btnSave->setObjectName("btnSave");
    btnSave->setGeometry(74, 169, 75, 25);
    btnSave->setDefault(true);
    connect(btnSave, &QPushButton::clicked, this, &TfrmDBConfig::btnSaveClick);

    btnClose = new QPushButton("关闭", this);
    btnClose->setObjectName("btnClose");
    btnClose->setGeometry(155, 169, 75, 25);
    btnClose->setAutoDefault(false);
    // Closing rejects the dialog, so NewDB returns false and nothing is saved.
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);

    // Runs after the edits exist, because it writes into edtPort.
    FormCreate();
}

TfrmDBConfig::~TfrmDBConfig() = default;

// The port box starts filled with 1433, and the user can overwrite it.
void TfrmDBConfig::FormCreate() { edtPort->setText("1433"); }

// exec blocks until the dialog is accepted, which only a successful save does, or rejected by the
// close button, the close box or Escape.
bool TfrmDBConfig::NewDB(const QString& sServer) {
    edtServer->setText(sServer);
    return exec() == QDialog::Accepted;
}

// Host, port and login pass through TrimTyped before they are tested or saved.
QString TfrmDBConfig::hostText() const { return TrimTyped(edtServer->text()); }
QString TfrmDBConfig::portText() const { return TrimTyped(edtPort->text()); }
QString TfrmDBConfig::userText() const { return TrimTyped(edtUser->text()); }
// A password may begin or end with a blank, so it is taken as typed.
QString TfrmDBConfig::passwordText() const { return edtPWD->text(); }

void TfrmDBConfig::showMessage(const QString& sText) {
    QMessageBox::information(this, QGuiApplication::applicationDisplayName(), sText);
}

// What the test connects to.
db::DbTarget TfrmDBConfig::testTarget() const {
    // The braces fill DbTarget's members in declaration order: host, port, the database "master",
    // login, password.
    return {hostText().toStdString(), portText().toStdString(), "master", userText().toStdString(),
            passwordText().toStdString()};
}

void TfrmDBConfig::btnTestClick() {
    // The connection is closed before it gets a new target, so each click connects afresh with the
    // values now typed.
    conTest->close();
    conTest->setTarget(testTarget());
    if (conTest->open()) {
        showMessage("连接测试成功！");
        return;
    }
    // On failure, the connection's last error is added to the message by WithReason.
    showMessage(WithReason("连接测试失败！", conTest->lastError()));
}

// The dialog stays open when AddConfig refuses, so the user can correct the values and try again.
void TfrmDBConfig::btnSaveClick() {
    // Values are kept as typed, odd ones too: the connection judges them
    // when it is asked to connect.
    if (g_ServerList->AddConfig(hostText().toStdString(), portText().toStdString(),
                                userText().toStdString(), passwordText().toStdString())) {
        // Accepting ends exec, so NewDB returns true.
        accept();
    } else {
        const QString sFailed = QStringLiteral("添加数据库配置失败！");
        // The message is built by SaveRefusal from the server list and the failure text.
        showMessage(SaveRefusal(*g_ServerList, sFailed, sFailed));
    }
}
