// The main window: the server tree, the paged character grid, the search and
// ranking controls, and the menus, actions and timers that drive them.
//
// The class is split by concern: Mainfrm.cpp (creation, layout, menus,
// actions, closing), MainfrmTree.cpp (tree, database listing, find, delete,
// reload), MainfrmLoads.cpp (starting loads, progress tick, paging),
// MainfrmSearch.cpp (search, reset, ranking, clipboard) and
// MainfrmWindows.cpp (the detail, currency total and add-server windows).
#pragma once

#include <QMainWindow>
#include <string>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QTableWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TSpinEdit;
class TfrmLoading;
struct TPlay;

class TfrmMain : public QMainWindow {
    Q_OBJECT

public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Loads into the grid. With sServer and sDB empty they go on with the
    // shared connection's current database. iServer, when given, is the
    // position of the server's entry in the server list, which names the
    // entry where hosts are not unique.
    void ShowMoneyRank(const std::string& sServer, const std::string& sDB, const std::string& sCond,
                       int iIndex, int iServer = -1);
    void ShowItemRank(const std::string& sServer, const std::string& sDB,
                      const std::string& sItemIndex);
    void ShowRankPage(int iShowPage);

    // The notice in the first panel of the status line.
    void ShowStatus(const QString& sText);
    // Rebuilds the tree: one node per configured server, no database nodes.
    // The n-th server node stands for the n-th entry of the server list.
    void FillServerTree();
    // The text of a column in the top row of the grid's selection (the first
    // row when nothing is selected); SelectedUserID() is column 3.
    QString SelectedCell(int column) const;
    QString SelectedUserID() const;

    // Top panel, first row
    QWidget* pnlT;
    QPushButton* btnAddDB;
    QPushButton* btnDelDB;
    QPushButton* btnServerMoney;
    QLabel* lblMoneyType;
    TSpinEdit* seMoneyType;
    QPushButton* btnSvrMoneyRank;
    QPushButton* btnPrior;
    QLabel* lblMAXPage;
    TSpinEdit* sePage;
    QPushButton* btnJump;
    QPushButton* btnNext;
    // Top panel, second row
    QLineEdit* edtDBKey;
    QPushButton* btnactCnPrefixWizard;
    QComboBox* cbbKeyType;
    QLineEdit* edtPlay;
    QPushButton* btnFindPlay;
    QPushButton* btnReset;
    QPushButton* btnViewPlay;
    QLabel* lblCountPerPage;

    QSplitter* spl1;
    QTreeWidget* tvDB;
    QTableWidget* gridPlay;
    QLabel* statMainPanel0;
    QLabel* statMainPanel1;

    QMenu* N1;
    QMenu* N5;
    QMenu* N13;
    QMenu* pmDB;
    QMenu* pmPlay;

    // Action list alMain, in its order
    QAction* actLoadConfig;
    QAction* actExit;
    QAction* actAddServer;
    QAction* actDelServer;
    QAction* actPrior;
    QAction* actNext;
    QAction* actJumpTo;
    QAction* actFindPlay;
    QAction* actResetFind;
    QAction* actServerMoney;
    QAction* actSvrMoneyRank;
    QAction* actCopyName;
    QAction* actCopyUserID;
    QAction* actFindDB;

    QTimer* tmrLoad;
    QTimer* tmrLoadDB;
    TfrmLoading* frmLoading = nullptr;  // a window of its own, freed with this one

public slots:
    // The detail, currency total and add-server windows (MainfrmWindows.cpp).
    void gridPlayDblClick();
    void actServerMoneyExecute();
    void actAddServerExecute();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void actExitExecute();
    void tvDBClick();
    void tvDBDblClick();
    void tmrLoadDBTimer();
    void actFindDBExecute();
    void actDelServerExecute();
    void actLoadConfigExecute();
    void tmrLoadTimer();
    void actPriorExecute();
    void actNextExecute();
    void actJumpToExecute();
    void actFindPlayExecute();
    void actResetFindExecute();
    void actSvrMoneyRankExecute();
    void actCopyNameExecute();
    void actCopyUserIDExecute();

private:
    void FormCreate();
    void FormClose();
    void InitPlayGrid();
    void ClearPlayGrid();
    void SetActionsEnabled(bool bEnabled);
    void ShowMessage(const QString& sText);

    // Layout pieces of the constructor
    void CreateActions();
    void CreateMenus();
    void CreateTopPanel();
    void FitPageBoxOverBlanks();
    void CreateTreeAndGrid();
    void CreateStatusBar();
    void ConnectHandlers();

    QTreeWidgetItem* SelectedNode() const;
    // The entry's position in the server list for a server node or one of its
    // database nodes.
    int ServerIndexOf(QTreeWidgetItem* node) const;
    // Server node texts: the host, and the port too where hosts are shared.
    void LabelServerNodes();
    void ListDatabases(QTreeWidgetItem* serverNode);
    void ShowTreePopup(const QPoint& pos);

    // Grid rows below the title row: table row r is grid row r + 1.
    void SetCell(int row, int column, const QString& sText);
    void ClearPlayRows();
    void FillPlayRow(int row, const TPlay& play, int iCurIndex);
    void SetRankTitle(const QString& sTitle);
    // The count label, the page count and the page label for a list of
    // iCount characters.
    void ShowLoadCount(int iCount);
    // A load or ranking that could not connect: says why and empties the list.
    // Without a reason, that of this thread's connection.
    void ConnectionFailed();
    void ConnectionFailed(const std::string& sReason);
    void CopySelectedCell(int column);

    int m_iCurPage = 0;
    int m_iMAXPage = 0;

    bool m_bClosed = false;
    bool m_bListing = false;  // the database listing holds the main thread
    bool m_bCloseAfterListing = false;
    bool m_bSkipTreeRelease = false;  // the release that ends a double click
    bool m_bTreeClicked = false;      // the last mouse event on the tree ended a click
};
