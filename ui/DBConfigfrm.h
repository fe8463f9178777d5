// The add-server dialog: takes host, port, login and password of a database
// server, tests a connection to its "master" database on a connection of its
// own, and appends the entry to the server list and its file as typed.
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace db {
class DbConnection;
struct DbTarget;
}  // namespace db

class TfrmDBConfig : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDBConfig(QWidget* owner);
    ~TfrmDBConfig() override;

    // Puts sServer into the host box and runs the dialog modally; true when
    // it closed with a saved entry.
    bool NewDB(const QString& sServer);

private slots:
    void btnTestClick();
    void btnSaveClick();

private:
    void FormCreate();
    void showMessage(const QString& sText);

    QString hostText() const;
    QString portText() const;
    QString userText() const;
    QString passwordText() const;
    db::DbTarget testTarget() const;

    QGroupBox* grpDB = nullptr;
    QLabel* lbl1 = nullptr;
    QLabel* lbl5 = nullptr;
    QLabel* lbl3 = nullptr;
    QLabel* lbl4 = nullptr;
    QLineEdit* edtServer = nullptr;
    QLineEdit* edtPort = nullptr;
    QLineEdit* edtUser = nullptr;
    QLineEdit* edtPWD = nullptr;
    QPushButton* btnTest = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnClose = nullptr;
    std::unique_ptr<db::DbConnection> conTest;  // the test's own, never the shared one
};

// The dialog opened last; empty once it has been freed.
extern QPointer<TfrmDBConfig> frmDBConfig;
