// The character detail window: one character's row, currencies, system and
// user variables, and its lists of skills, T variables, items and hero, all
// read once at opening from the database the shared connection has open.
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>
#include <string>

#include "data/uPlay.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QWidget;
class TSpinEdit;

namespace db {
class DbQuery;
}

class TfrmPlayInfo : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPlayInfo(QWidget* owner);
    ~TfrmPlayInfo() override;

    // Reads the character with this user id on g_qryTmp and fills the window.
    // False when there is no such row (the window is left unfilled). Throws
    // db::DbError when the statement fails or a column cannot be read.
    bool ViewPlayInfo(const std::string& sUserID);
    // Fills the window from the current row of a query over TBL_CHARACTER,
    // then reads the lists. Throws db::DbError as above, and when the
    // connection itself fails while the lists are read: the lists after that
    // one are not tried.
    void ViewPlayInfo(db::DbQuery& qry);

private slots:
    void btnFindClick();
    void btnResetClick();

private:
    void FormCreate();
    void InitGrids();
    QWidget* createCharacterTab();
    QWidget* createHeroTab();
    QWidget* createVariableTab(const QString& sLabel, QTableWidget*& grid, int iWidth);
    QWidget* createTVarTab();
    QWidget* createItemTab(const QString& sBox, QTableWidget*& grid);

    void ShowMoney();
    void ShowLists();
    void ShowItemList(const std::string& sTable, QTableWidget* grid);
    void ShowMagicList(const std::string& sTable, QTableWidget* grid);
    void ShowTVarList(const QString& sKey);
    bool ShowHeroInfo();
    void runFilter(const QString& sKey);

    QTabWidget* pgcMain = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* tsMoney = nullptr;
    QWidget* TabSheet3 = nullptr;
    QWidget* tsUVar = nullptr;
    QWidget* tsTVAR = nullptr;
    QWidget* TabSheet4 = nullptr;
    QWidget* TabSheet5 = nullptr;
    QWidget* TabSheet6 = nullptr;
    QWidget* tsPaiMai = nullptr;
    QWidget* tsHero = nullptr;
    QWidget* tsHeroBody = nullptr;
    QWidget* tsHeroBag = nullptr;

    QLineEdit* EditName = nullptr;
    QLineEdit* EditAccount = nullptr;
    QLineEdit* EditUserID = nullptr;
    QLineEdit* editJob = nullptr;
    QLineEdit* EditMap = nullptr;
    QLineEdit* EditXY = nullptr;
    TSpinEdit* EditLevel = nullptr;
    TSpinEdit* EditPKPoint = nullptr;
    TSpinEdit* EditExp = nullptr;

    QLineEdit* edtHName = nullptr;
    QLineEdit* edtHMUID = nullptr;
    QLineEdit* edtHUserID = nullptr;
    QLineEdit* edtHJob = nullptr;
    QLineEdit* edtHMap = nullptr;
    QLineEdit* edtHXY = nullptr;
    TSpinEdit* seHLevel = nullptr;
    TSpinEdit* seHHP = nullptr;
    TSpinEdit* seHMP = nullptr;

    QLineEdit* edtKey = nullptr;
    QPushButton* btnFind = nullptr;
    QPushButton* btnReset = nullptr;

    QTableWidget* gridMagic = nullptr;
    QTableWidget* gridHMagic = nullptr;
    QTableWidget* gridMoney = nullptr;
    QTableWidget* gridSysVar = nullptr;
    QTableWidget* gridUVar = nullptr;
    QTableWidget* gridTVar = nullptr;
    QTableWidget* gridBody = nullptr;
    QTableWidget* gridBag = nullptr;
    QTableWidget* gridStorage = nullptr;
    QTableWidget* gridPaiMai = nullptr;
    QTableWidget* gridHBody = nullptr;
    QTableWidget* gridHBag = nullptr;

    std::unique_ptr<db::DbQuery> qryTmp;  // the lists' own query, bound to the shared connection

    std::string m_sUserID;
    std::string m_sHUserID;
    TMoney m_MoneyArr{};
    TSysVar m_SysVar{};
    TUVar m_UVar{};
};

// The name of job 0, 1 or 2; nullptr for any other job.
const char* JobName(std::int32_t iJob);

// The detail window opened last; empty once it has been freed.
extern QPointer<TfrmPlayInfo> frmPlayInfo;
