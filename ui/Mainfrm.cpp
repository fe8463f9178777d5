// The main window's creation, layout, menus, actions and closing, and its
// small shared operations (grid set-up, tree filling, switching the controls
// during a load, the status line).
#include "ui/Mainfrm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <utility>

#include "data/uDBConfig.h"
#include "data/uGlobal.h"
#include "ui/Loadingfrm.h"
#include "ui/MainfrmText.h"
#include "ui/SpinEdit.h"
#include "ui/WorkerStop.h"
#include "workers/Worker.h"

namespace {

// The top panel is 65 pixels high, with two rows of 23-pixel controls at y 6 and y 36. The second
// row ends at 59.
constexpr int kTopPanelHeight = 65;
constexpr int kRow1Y = 6;
constexpr int kRow2Y = 36;
constexpr int kControlHeight = 23;

// The action is parented to owner and so is deleted with it. The category is stored as a string
// property.
QAction* NewAction(QObject* owner, const char* name, const QString& sCaption,
                   const char* category) {
    auto* action = new QAction(sCaption, owner);
    action->setObjectName(QString::fromLatin1(name));
    action->setProperty("category", QString::fromLatin1(category));
    return action;
}

// A push button bound to an action: it takes the action's caption (unless it
// keeps its own) and enabled state, and a click executes the action.
QPushButton* NewActionButton(QWidget* parent, const char* name, QAction* action,
                             const QString& sOwnCaption = {}) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    const bool bOwnCaption = !sOwnCaption.isEmpty();
    // The lambda holds raw pointers. Because the button is the context object in the connect
    // below, the connection ends when the button is destroyed.
    auto sync = [button, action, bOwnCaption] {
        if (!bOwnCaption) button->setText(action->text());
        button->setEnabled(action->isEnabled());
    };
    if (bOwnCaption) button->setText(sOwnCaption);
    sync();
    QObject::connect(action, &QAction::changed, button, sync);
    // A click goes through trigger, so a disabled action ignores it.
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    return button;
}

// The page label: its text keeps its run of blanks, but the part after them,
// the page count, is drawn right of the page box that lies over the blanks,
// however wide the font makes the blanks.
class PageLabel : public QLabel {
public:
    using QLabel::QLabel;
    // This is the x offset inside the label where the page count is drawn. FitPageBoxOverBlanks
    // sets it.
    int iCountX = 0;

protected:
    // Worked example: for "当前页：" plus 18 blanks plus "/0", blanks is 4 and count is 22. "当前页：" is
    // drawn at the left edge and "/0" at iCountX.
    void paintEvent(QPaintEvent*) override {
        const QString sText = text();
        const qsizetype blanks = sText.indexOf(u' ');
        const qsizetype count = sText.indexOf(QRegularExpression(QStringLiteral("[^ ]")), blanks);
        QPainter painter(this);
        const QRect area = contentsRect();
        const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
        const auto draw = [&](const QRect& rect, const QString& sPart) {
            style()->drawItemText(&painter, rect, flags, palette(), isEnabled(), sPart,
                                  foregroundRole());
        };
        // A text with no blank is drawn whole, like a plain label.
        draw(area, blanks < 0 ? sText : sText.left(blanks));
        // The second part is drawn only when something other than blanks follows the first blank.
        if (blanks >= 0 && count >= 0) draw(area.adjusted(iCountX, 0, 0, 0), sText.mid(count));
    }
};

QLabel* NewLabel(QWidget* parent, const char* name, const QString& sText) {
    auto* label = new QLabel(sText, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Edit boxes claim Ctrl+X as "cut" before the window's shortcuts are looked
// at; in this window the exit shortcut wins over them.
class ExitShortcutFirst : public QObject {
public:
    // The filter is parented to the window, so it is deleted with it. It is installed on the
    // application in ConnectHandlers.
    ExitShortcutFirst(QWidget* window, QAction* exit)
        : QObject(window), m_window(window), m_exit(exit) {}

protected:
    // A filter that returns true keeps the event from the edit box, so the box never claims
    // Ctrl+X. Only widgets inside this window count, and only while it is enabled. Only the first
    // key combination of the exit shortcut is compared.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ShortcutOverride) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        // Leaving the override unaccepted lets the shortcut map fire the action.
        return widget && widget->window() == m_window && m_window->isEnabled() &&
               key->keyCombination() == m_exit->shortcut()[0];
    }

private:
    QWidget* m_window;
    QAction* m_exit;
};

}  // namespace

// The order of these calls matters. Actions come first, because menus and buttons bind to them.
// The panel and splitter exist before the layout takes them. Handlers are connected once every
// widget and timer exists, and FormCreate runs last. The resource init makes the server icon that
// FillServerTree loads available.
TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent) {
    Q_INIT_RESOURCE(korvane);
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Korvane"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    CreateActions();
    CreateMenus();
    CreateTopPanel();
    CreateTreeAndGrid();
    CreateStatusBar();

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnlT);
    layout->addWidget(spl1, 1);
    setCentralWidget(central);

    // The timers tick every 250 and 50 ms. Their handlers are connected in ConnectHandlers, and
    // FormClose stops them.
    tmrLoad = new QTimer(this);
    tmrLoad->setObjectName(QStringLiteral("tmrLoad"));
    tmrLoad->setInterval(250);
    tmrLoadDB = new QTimer(this);
    tmrLoadDB->setObjectName(QStringLiteral("tmrLoadDB"));
    tmrLoadDB->setInterval(50);

    ConnectHandlers();

    // Client area 884 x 717 below the menu bar, centred on the screen.
    resize(884, 717 + menuBar()->sizeHint().height());
    // Without a primary screen the window keeps its default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    FormCreate();
}

// FormClose runs here only if closeEvent did not already run it. frmLoading is deleted by hand
// because it has no parent widget to delete it.
TfrmMain::~TfrmMain() {
    if (!m_bClosed) FormClose();
    delete frmLoading;
}

void TfrmMain::CreateActions() {
    actLoadConfig = NewAction(this, "actLoadConfig", QStringLiteral("加载配置"), "Main");
    actExit = NewAction(this, "actExit", QStringLiteral("退出程序"), "Main");
    // Ctrl+X would normally be taken by edit boxes as cut. ExitShortcutFirst lets this shortcut
    // win.
    actExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    actAddServer = NewAction(this, "actAddServer", QStringLiteral("添加数据库IP"), "Server");
    actDelServer = NewAction(this, "actDelServer", QStringLiteral("删除数据库IP"), "Server");
    actPrior = NewAction(this, "actPrior", QStringLiteral("上一页"), "Play");
    actNext = NewAction(this, "actNext", QStringLiteral("下一页"), "Play");
    actJumpTo = NewAction(this, "actJumpTo", QStringLiteral("跳转"), "Play");
    actFindPlay = NewAction(this, "actFindPlay", QStringLiteral("查找"), "Play");
    actResetFind = NewAction(this, "actResetFind", QStringLiteral("重置"), "Play");
    actServerMoney = NewAction(this, "actServerMoney", QStringLiteral("本服货币"), "Server");
    actSvrMoneyRank = NewAction(this, "actSvrMoneyRank", QStringLiteral("货币排行榜"), "Server");
    actCopyName = NewAction(this, "actCopyName", QStringLiteral("复制角色名"), "Play");
    actCopyUserID = NewAction(this, "actCopyUserID", QStringLiteral("复制UserID"), "Play");
    actFindDB = NewAction(this, "actFindDB", QStringLiteral("查找"), "Server");
    // The window carries every action, so that shortcuts reach them from any
    // of its controls.
    addActions({actLoadConfig, actExit, actAddServer, actDelServer, actPrior, actNext, actJumpTo,
                actFindPlay, actResetFind, actServerMoney, actSvrMoneyRank, actCopyName,
                actCopyUserID, actFindDB});
}

// The menu captions are padded with blanks to make the menu titles wider. actDelServer appears
// both here and in pmDB, so enabling it changes both entries.
void TfrmMain::CreateMenus() {
    N1 = menuBar()->addMenu(QStringLiteral("    控制    "));
    N1->setObjectName(QStringLiteral("N1"));
    N1->addActions({actLoadConfig, actExit});
    N5 = menuBar()->addMenu(QStringLiteral("   数据库   "));
    N5->setObjectName(QStringLiteral("N5"));
    N5->addActions({actAddServer, actDelServer});
    N13 = menuBar()->addMenu(QStringLiteral("   服务器   "));
    N13->setObjectName(QStringLiteral("N13"));
    N13->addAction(actServerMoney);

    // These pop-up menus are not in the menu bar. pmDB is opened by ShowTreePopup, and pmPlay by
    // the grid's context-menu lambda.
    pmDB = new QMenu(this);
    pmDB->setObjectName(QStringLiteral("pmDB"));
    pmDB->addAction(actDelServer);
    pmPlay = new QMenu(this);
    pmPlay->setObjectName(QStringLiteral("pmPlay"));
    pmPlay->addActions({actCopyName, actCopyUserID});
}

// Controls are placed by absolute coordinates inside pnlT with no layout, so they keep their
// positions however wide the window is.
void TfrmMain::CreateTopPanel() {
    pnlT = new QWidget(this);
    pnlT->setObjectName(QStringLiteral("pnlT"));
    pnlT->setFixedHeight(kTopPanelHeight);

    auto place = [](QWidget* widget, int x, int y, int width) {
        widget->setGeometry(x, y, width, kControlHeight);
    };

    btnAddDB = NewActionButton(pnlT, "btnAddDB", actAddServer);
    place(btnAddDB, 4, kRow1Y, 78);
    btnDelDB = NewActionButton(pnlT, "btnDelDB", actDelServer);
    place(btnDelDB, 84, kRow1Y, 78);
    // The button shows its own caption but still follows actServerMoney's enabled state.
    btnServerMoney =
        NewActionButton(pnlT, "btnServerMoney", actServerMoney, QStringLiteral("本服货币总额"));
    place(btnServerMoney, 164, kRow1Y, 80);
    lblMoneyType = NewLabel(pnlT, "lblMoneyType", QStringLiteral("货币类型"));
    place(lblMoneyType, 266, kRow1Y, 48);
    seMoneyType = new TSpinEdit(pnlT);
    seMoneyType->setObjectName(QStringLiteral("seMoneyType"));
    // The money type may range from 1 to 100.
    seMoneyType->setMinValue(1);
    seMoneyType->setMaxValue(100);
    seMoneyType->setValue(1);
    place(seMoneyType, 318, kRow1Y, 53);
    btnSvrMoneyRank = NewActionButton(pnlT, "btnSvrMoneyRank", actSvrMoneyRank);
    place(btnSvrMoneyRank, 375, kRow1Y, 78);
    btnPrior = NewActionButton(pnlT, "btnPrior", actPrior);
    place(btnPrior, 521, kRow1Y, 60);
    lblMAXPage =
        new PageLabel(QStringLiteral("当前页：") + QString(18, u' ') + QStringLiteral("/0"), pnlT);
    lblMAXPage->setObjectName(QStringLiteral("lblMAXPage"));
    place(lblMAXPage, 588, kRow1Y, 181);
    // Created after the label, so it lies over the label's run of blanks.
    sePage = new TSpinEdit(pnlT);
    sePage->setObjectName(QStringLiteral("sePage"));
    sePage->setMinValue(1);
    // The page box starts at 1 of 1.
    sePage->setMaxValue(1);
    sePage->setValue(1);
    // This must run after the label is placed and the box is created, because it reads the label's
    // position and moves the box.
    FitPageBoxOverBlanks();
    btnJump = NewActionButton(pnlT, "btnJump", actJumpTo);
    place(btnJump, 771, kRow1Y, 43);
    btnNext = NewActionButton(pnlT, "btnNext", actNext);
    place(btnNext, 820, kRow1Y, 60);

    edtDBKey = new QLineEdit(pnlT);
    edtDBKey->setObjectName(QStringLiteral("edtDBKey"));
    place(edtDBKey, 4, kRow2Y, 109);
    // This button triggers actFindDB.
    btnactCnPrefixWizard = NewActionButton(pnlT, "btnactCnPrefixWizard", actFindDB);
    place(btnactCnPrefixWizard, 117, kRow2Y, 50);
    cbbKeyType = new QComboBox(pnlT);
    cbbKeyType->setObjectName(QStringLiteral("cbbKeyType"));
    cbbKeyType->addItems({QStringLiteral("角色名或UserID"), QStringLiteral("物品Index")});
    cbbKeyType->setCurrentIndex(0);
    place(cbbKeyType, 242, kRow2Y, 112);
    edtPlay = new QLineEdit(pnlT);
    edtPlay->setObjectName(QStringLiteral("edtPlay"));
    place(edtPlay, 360, kRow2Y, 121);
    btnFindPlay = NewActionButton(pnlT, "btnFindPlay", actFindPlay);
    place(btnFindPlay, 485, kRow2Y, 52);
    btnReset = NewActionButton(pnlT, "btnReset", actResetFind);
    place(btnReset, 543, kRow2Y, 52);
    // This button is not bound to an action. ConnectHandlers wires it straight to
    // gridPlayDblClick.
    btnViewPlay = new QPushButton(QStringLiteral("角色详情"), pnlT);
    btnViewPlay->setObjectName(QStringLiteral("btnViewPlay"));
    place(btnViewPlay, 627, kRow2Y, 70);
    lblCountPerPage = NewLabel(pnlT, "lblCountPerPage", QString());
    lblCountPerPage->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    place(lblCountPerPage, 748, kRow2Y, 130);
}

// Worked example: the label lies at x 588 with no contents margin and its caption is 44 wide. The
// box then goes to x 632, and iCountX = 632 + 75 + 4 - 588 = 123, relative to the label.
void TfrmMain::FitPageBoxOverBlanks() {
    // Wide enough for a seven-digit page number in the CJK font, which is
    // wider than the run of blanks that the box lies over.
    constexpr int kPageBoxWidth = 75;
    constexpr int kGap = 4;
    const int boxX = lblMAXPage->x() + lblMAXPage->contentsRect().x() +
                     lblMAXPage->fontMetrics().horizontalAdvance(QStringLiteral("当前页："));
    sePage->setGeometry(boxX, kRow1Y, kPageBoxWidth, kControlHeight);
    // The cast holds because CreateTopPanel creates lblMAXPage as a PageLabel.
    static_cast<PageLabel*>(lblMAXPage)->iCountX = boxX + kPageBoxWidth + kGap - lblMAXPage->x();
}

// Neither pane can be dragged down to nothing.
void TfrmMain::CreateTreeAndGrid() {
    spl1 = new QSplitter(Qt::Horizontal, this);
    spl1->setObjectName(QStringLiteral("spl1"));
    spl1->setChildrenCollapsible(false);

    tvDB = new QTreeWidget(spl1);
    tvDB->setObjectName(QStringLiteral("tvDB"));
    tvDB->setColumnCount(1);
    tvDB->setHeaderHidden(true);
    tvDB->setIndentation(35);
    tvDB->setRootIsDecorated(false);
    tvDB->setIconSize(QSize(16, 16));
    tvDB->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvDB->setSelectionMode(QAbstractItemView::SingleSelection);
    tvDB->setAllColumnsShowFocus(true);
    tvDB->setContextMenuPolicy(Qt::CustomContextMenu);
    // The selection stays as visible when the tree loses the focus.
    QPalette treePalette = tvDB->palette();
    // The Active highlight colours are copied into the Inactive group.
    for (const auto role : {QPalette::Highlight, QPalette::HighlightedText})
        treePalette.setColor(QPalette::Inactive, role, treePalette.color(QPalette::Active, role));
    tvDB->setPalette(treePalette);
    // Mouse events reach the viewport, not the tree itself, so the filter goes there.
    tvDB->viewport()->installEventFilter(this);

    // The grid starts with 1 row and 8 columns. InitPlayGrid gives titles and widths to these 8.
    gridPlay = new QTableWidget(1, 8, spl1);
    gridPlay->setObjectName(QStringLiteral("gridPlay"));
    gridPlay->verticalHeader()->hide();
    // A minimum of 1 lets the 16-pixel default row height take effect.
    gridPlay->verticalHeader()->setMinimumSectionSize(1);
    gridPlay->verticalHeader()->setDefaultSectionSize(16);
    gridPlay->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    gridPlay->horizontalHeader()->setHighlightSections(false);
    gridPlay->setShowGrid(true);
    gridPlay->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridPlay->setSelectionMode(QAbstractItemView::ContiguousSelection);
    gridPlay->setSelectionBehavior(QAbstractItemView::SelectItems);
    gridPlay->setContextMenuPolicy(Qt::CustomContextMenu);
    gridPlay->viewport()->installEventFilter(this);
    // The title row belongs to the grid too: a double click there opens the
    // selected character like one on a row.
    gridPlay->horizontalHeader()->viewport()->installEventFilter(this);

    spl1->addWidget(tvDB);
    spl1->addWidget(gridPlay);
    spl1->setStretchFactor(0, 0);
    spl1->setStretchFactor(1, 1);
    // The tree gets 233 pixels and the grid the remaining 651 of the 884-pixel client width. Only
    // the grid grows when the window widens.
    spl1->setSizes({233, 884 - 233});
}

// ShowStatus writes to the 500-pixel first panel. The 50-pixel second panel is created empty.
void TfrmMain::CreateStatusBar() {
    statMainPanel0 = new QLabel(this);
    statMainPanel0->setObjectName(QStringLiteral("statMainPanel0"));
    statMainPanel0->setFixedWidth(500);
    statMainPanel1 = new QLabel(this);
    statMainPanel1->setObjectName(QStringLiteral("statMainPanel1"));
    statMainPanel1->setFixedWidth(50);
    statusBar()->setObjectName(QStringLiteral("statMain"));
    statusBar()->addWidget(statMainPanel0);
    statusBar()->addWidget(statMainPanel1);
}

void TfrmMain::ConnectHandlers() {
    connect(actLoadConfig, &QAction::triggered, this, &TfrmMain::actLoadConfigExecute);
    connect(actExit, &QAction::triggered, this, &TfrmMain::actExitExecute);
    connect(actAddServer, &QAction::triggered, this, &TfrmMain::actAddServerExecute);
    connect(actDelServer, &QAction::triggered, this, &TfrmMain::actDelServerExecute);
    connect(actPrior, &QAction::triggered, this, &TfrmMain::actPriorExecute);
    connect(actNext, &QAction::triggered, this, &TfrmMain::actNextExecute);
    connect(actJumpTo, &QAction::triggered, this, &TfrmMain::actJumpToExecute);
    connect(actFindPlay, &QAction::triggered, this, &TfrmMain::actFindPlayExecute);
    connect(actResetFind, &QAction::triggered, this, &TfrmMain::actResetFindExecute);
    connect(actServerMoney, &QAction::triggered, this, &TfrmMain::actServerMoneyExecute);
    connect(actSvrMoneyRank, &QAction::triggered, this, &TfrmMain::actSvrMoneyRankExecute);
    connect(actCopyName, &QAction::triggered, this, &TfrmMain::actCopyNameExecute);
    connect(actCopyUserID, &QAction::triggered, this, &TfrmMain::actCopyUserIDExecute);
    connect(actFindDB, &QAction::triggered, this, &TfrmMain::actFindDBExecute);

    // The view button runs the same handler as a double click on the grid.
    connect(btnViewPlay, &QPushButton::clicked, this, &TfrmMain::gridPlayDblClick);
    connect(tvDB, &QWidget::customContextMenuRequested, this, &TfrmMain::ShowTreePopup);
    connect(gridPlay, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { pmPlay->popup(gridPlay->viewport()->mapToGlobal(pos)); });
    connect(tmrLoad, &QTimer::timeout, this, &TfrmMain::tmrLoadTimer);
    connect(tmrLoadDB, &QTimer::timeout, this, &TfrmMain::tmrLoadDBTimer);

    // Installed on the application, the filter sees ShortcutOverride from every widget.
    qApp->installEventFilter(new ExitShortcutFirst(this, actExit));
}

// Only mouse press, release and double-click events are examined; every other event goes straight
// to the base class.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    const bool bMouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                        type == QEvent::MouseButtonDblClick;
    if (!bMouse) return QMainWindow::eventFilter(watched, event);
    const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
    // Qt sends press, release, double click, release. The first release runs tvDBClick and sets
    // m_bTreeClicked. The double click then runs tvDBDblClick even if that click disabled the
    // tree, and sets m_bSkipTreeRelease, so the final release is not taken as a second click. Any
    // other left-button event clears m_bTreeClicked.
    if (watched == tvDB->viewport() && button == Qt::LeftButton) {
        // The first click of a double click may start a load, which switches
        // the tree off; the double click that it began still counts.
        const bool bClickBefore = std::exchange(m_bTreeClicked, false);
        if (type == QEvent::MouseButtonDblClick && (tvDB->isEnabled() || bClickBefore)) {
            // The release that follows belongs to the double click: no second click.
            m_bSkipTreeRelease = true;
            tvDBDblClick();
        } else if (type == QEvent::MouseButtonRelease &&
                   !std::exchange(m_bSkipTreeRelease, false) && tvDB->isEnabled()) {
            // The tree has selected on the press; a click works on that node.
            m_bTreeClicked = true;
            tvDBClick();
        }
    } else if ((watched == gridPlay->viewport() ||
                watched == gridPlay->horizontalHeader()->viewport()) &&
               gridPlay->isEnabled()) {
        // A left double click on a row or on the title row opens the character.
        if (type == QEvent::MouseButtonDblClick && button == Qt::LeftButton) gridPlayDblClick();
        // A right click opens the pop-up menu and leaves the selection as it is.
        else if (type == QEvent::MouseButtonPress && button == Qt::RightButton)
            return true;
    }
    // Every other case passes on, so the views still select and scroll normally.
    return QMainWindow::eventFilter(watched, event);
}

// If CreateGlobals fails, the status line says so, and the grid, tree and pop-up are still built.
void TfrmMain::FormCreate() {
    if (!CreateGlobals()) ShowStatus(kConfigUnreadable);
    InitPlayGrid();
    FillServerTree();
    frmLoading = new TfrmLoading(this);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // The close is refused and m_bCloseAfterListing records the request.
    if (m_bListing) {
        // The listing still uses the shared objects; close once it is done.
        m_bCloseAfterListing = true;
        event->ignore();
        return;
    }
    // m_bClosed keeps FormClose from running a second time, once here and once in the destructor.
    if (!m_bClosed) FormClose();
    QMainWindow::closeEvent(event);
}

void TfrmMain::FormClose() {
    m_bClosed = true;
    // Nothing of this window or the windows it owns may run once the shared
    // objects are released, so every timer among them stops here.
    for (QTimer* timer : findChildren<QTimer*>()) timer->stop();
    StopRunningWorker();
    JoinWorkers();
    // The shared objects are released only after the workers have been stopped and joined, so no
    // worker can still be using them.
    FreeGlobals();
}

// close goes through closeEvent, so a running listing delays the exit.
void TfrmMain::actExitExecute() { close(); }

// The eighth title is empty, and the loop sets exactly the 8 widths listed.
void TfrmMain::InitPlayGrid() {
    const QStringList titles = {QStringLiteral("序号"),   QStringLiteral("角色名"),
                                QStringLiteral("登录名"), QStringLiteral("UserID"),
                                QStringLiteral("性别"),   QStringLiteral("职业"),
                                QStringLiteral("等级"),   QString()};
    gridPlay->setHorizontalHeaderLabels(titles);
    // The number column takes a seven-digit id in the CJK font.
    const int widths[] = {60, 80, 80, 180, 40, 40, 40, 100};
    for (int column = 0; column < 8; ++column) gridPlay->setColumnWidth(column, widths[column]);
}

void TfrmMain::ClearPlayGrid() {
    ClearPlayRows();
    SetRankTitle(QString());
}

// One node is made per server entry, in list order, so node i stands for entry i. LabelServerNodes
// gives them their text.
void TfrmMain::FillServerTree() {
    tvDB->clear();
    const QIcon serverIcon(QStringLiteral(":/images/server.png"));
    for (int i = 0; i < g_ServerList->Count(); ++i) {
        auto* node = new QTreeWidgetItem(tvDB);
        node->setIcon(0, serverIcon);
    }
    LabelServerNodes();
}

// Worked example: hosts A, A, B with ports 1433, 1434, 1433 give the nodes "A,1433", "A,1434" and
// "B". Each count includes the node's own entry, and every pair of entries is compared.
void TfrmMain::LabelServerNodes() {
    const auto hostOf = [](int i) { return g_ServerList->Items(i)->sServer; };
    for (int i = 0; i < tvDB->topLevelItemCount(); ++i) {
        int iSameHost = 0;
        for (int k = 0; k < g_ServerList->Count(); ++k) iSameHost += hostOf(k) == hostOf(i);
        QString sText = QString::fromStdString(hostOf(i));
        // Nodes of one host are told apart by their ports.
        if (iSameHost > 1) sText += u',' + QString::fromStdString(g_ServerList->Items(i)->sPort);
        tvDB->topLevelItem(i)->setText(0, sText);
    }
}

// The tree is not an action, so it is switched directly. Paging, jumping and copying are left as
// they are.
void TfrmMain::SetActionsEnabled(bool bEnabled) {
    actAddServer->setEnabled(bEnabled);
    actDelServer->setEnabled(bEnabled);
    tvDB->setEnabled(bEnabled);
    actServerMoney->setEnabled(bEnabled);
    actSvrMoneyRank->setEnabled(bEnabled);
    actFindPlay->setEnabled(bEnabled);
    actResetFind->setEnabled(bEnabled);
}

void TfrmMain::ShowStatus(const QString& sText) { statMainPanel0->setText(sText); }

// The box is modal and waits for the user before it returns.
void TfrmMain::ShowMessage(const QString& sText) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), sText,
                    QMessageBox::Ok, this);
    // A box that waits for the user shows the pointer, also when the command
    // that raised it keeps a wait cursor.
    const bool bWaitCursor = QApplication::overrideCursor() != nullptr;
    // The arrow cursor is pushed onto the override stack and popped after the box closes, which
    // brings the wait cursor back.
    if (bWaitCursor) QApplication::setOverrideCursor(Qt::ArrowCursor);
    box.exec();
    if (bWaitCursor) QApplication::restoreOverrideCursor();
}
