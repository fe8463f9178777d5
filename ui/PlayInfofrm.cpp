// The character detail window: layout, grid set-up and the reading of the
// character row with its currencies and variables. The lists are in
// PlayInfofrmLists.cpp.
#include "ui/PlayInfofrm.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "data/uDB.h"
#include "data/uGlobal.h"
#include "platform/odbc/DbConnection.h"
#include "platform/odbc/DbError.h"
#include "platform/odbc/DbQuery.h"
#include "ui/GridCells.h"
#include "ui/SpinEdit.h"

// The detail window now open, if any. As a QPointer it reads null once that window is destroyed,
// so a window freed after one use leaves nothing dangling here.
QPointer<TfrmPlayInfo> frmPlayInfo;

namespace {

// Each label is this wide, so the field it names starts this many pixels to its right.
constexpr int kLabelWidth = 64;
// Vertical distance between rows of fields: row n sits at y = 24 + 30n, so row 5 starts at 174 and
// its 21-pixel field ends at 195, inside the 200-pixel group box.
constexpr int kRowPitch = 30;

// Adds a label and a read-only line edit on row iRow at x, with the edit as the label's buddy. For
// x = 12, row 3 the label is at (12, 114) and the edit at (76, 114), ending at 226 with width 150.
QLineEdit* addEdit(QWidget* box, const QString& sLabel, const QString& sName, int x, int iRow,
                   int iWidth) {
    const int y = 24 + iRow * kRowPitch;
    auto* label = new QLabel(sLabel, box);
    label->setGeometry(x, y, kLabelWidth, 21);
    auto* edit = new QLineEdit(box);
    edit->setObjectName(sName);
    edit->setReadOnly(true);
    edit->setGeometry(x + kLabelWidth, y, iWidth, 21);
    label->setBuddy(edit);
    return edit;
}

// Adds a labelled read-only spin box in a fixed second column at x = 240, right of the 226-pixel
// end of the line edits; 240 + 64 + 100 ends at 404, inside the 408-wide box. The bounds are set
// before the value, so the value 0 is held within them.
TSpinEdit* addSpinEdit(QWidget* box, const QString& sLabel, const QString& sName, int iRow,
                       int iMax, int iStep) {
    const int x = 240;
    const int y = 24 + iRow * kRowPitch;
    auto* label = new QLabel(sLabel, box);
    label->setGeometry(x, y, kLabelWidth, 21);
    auto* spin = new TSpinEdit(box);
    spin->setObjectName(sName);
    spin->setMinValue(0);
    spin->setMaxValue(iMax);
    spin->setSingleStep(iStep);
    spin->setReadOnly(true);
    spin->setGeometry(x + kLabelWidth, y, 100, 21);
    spin->setValue(0);
    label->setBuddy(spin);
    return spin;
}

// Only names the grid; each caller sets its geometry or puts it in a layout.
QTableWidget* newGrid(QWidget* parent, const QString& sName) {
    auto* grid = new QTableWidget(parent);
    grid->setObjectName(sName);
    return grid;
}

// A group box beside the edits, holding a skill grid.
QTableWidget* addMagicBox(QWidget* tab, const QString& sName) {
    // The box starts at x = 424, just right of the 8 + 408 = 416 edge of the group box holding the
    // edits.
    auto* box = new QGroupBox("魔法技能", tab);
    box->setGeometry(424, 8, 200, 440);
    QTableWidget* grid = newGrid(box, sName);
    grid->setGeometry(8, 18, 184, 414);
    return grid;
}

// Entry i of a 100-entry grid: its number's column and row (rows from 0,
// under the titles); the value stands in the next column.
int EntryCol(int i) { return 2 * (i / 20); }
// Twenty rows per column pair over five pairs: entry 45 has its number in column 4, row 5, and its
// value in column 5.
int EntryRow(int i) { return i % 20; }

}  // namespace

// Names jobs 0 to 2 only; any other number gives null, and the caller then leaves the job field as
// it is.
const char* JobName(std::int32_t iJob) {
    switch (iJob) {
        case 0:
            return "战士";
        case 1:
            return "法师";
        case 2:
            return "道士";
        default:
            return nullptr;
    }
}

// The tab builders hand each grid back through a reference into its member, so every grid exists
// before the names below are set and before FormCreate sets up their columns. The grids from the
// shared builders get no name there, which is why all of them are named afterwards.
TfrmPlayInfo::TfrmPlayInfo(QWidget* owner)
    : QDialog(owner), qryTmp(std::make_unique<db::DbQuery>()) {
    setObjectName("frmPlayInfo");
    setWindowTitle("角色信息");
    setSizeGripEnabled(true);
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);
    resize(854, 503);

    pgcMain = new QTabWidget(this);
    pgcMain->setObjectName("pgcMain");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(pgcMain);

    TabSheet1 = createCharacterTab();
    pgcMain->addTab(TabSheet1, "角色信息");
    tsMoney = createVariableTab("货币：", gridMoney, 664);
    pgcMain->addTab(tsMoney, "货币");
    TabSheet3 = createVariableTab("系统变量：", gridSysVar, 664);
    pgcMain->addTab(TabSheet3, "系统变量");
    tsUVar = createVariableTab("用户变量：", gridUVar, 190);
    pgcMain->addTab(tsUVar, "U变量");
    tsTVAR = createTVarTab();
    pgcMain->addTab(tsTVAR, "T变量");
    TabSheet4 = createItemTab("装备列表", gridBody);
    pgcMain->addTab(TabSheet4, "身上装备");
    TabSheet5 = createItemTab("背包物品", gridBag);
    pgcMain->addTab(TabSheet5, "背包物品");
    TabSheet6 = createItemTab("仓库物品", gridStorage);
    pgcMain->addTab(TabSheet6, "仓库物品");
    tsPaiMai = createItemTab("拍卖物品", gridPaiMai);
    pgcMain->addTab(tsPaiMai, "拍卖物品");
    tsHero = createHeroTab();
    pgcMain->addTab(tsHero, "英雄信息");
    tsHeroBody = createItemTab("英雄装备列表", gridHBody);
    pgcMain->addTab(tsHeroBody, "英雄装备");
    tsHeroBag = createItemTab("英雄装备列表", gridHBag);
    pgcMain->addTab(tsHeroBag, "英雄背包");

    gridMagic->setObjectName("gridMagic");
    gridHMagic->setObjectName("gridHMagic");
    gridMoney->setObjectName("gridMoney");
    gridSysVar->setObjectName("gridSysVar");
    gridUVar->setObjectName("gridUVar");
    gridBody->setObjectName("gridBody");
    gridBag->setObjectName("gridBag");
    gridStorage->setObjectName("gridStorage");
    gridPaiMai->setObjectName("gridPaiMai");
    gridHBody->setObjectName("gridHBody");
    gridHBag->setObjectName("gridHBag");

    FormCreate();
}

TfrmPlayInfo::~TfrmPlayInfo() = default;

// The tab has no parent here; addTab in the constructor gives the tab widget ownership. Six line
// edits fill rows 0 to 5 on the left, three spin boxes rows 0 to 2 on the right.
QWidget* TfrmPlayInfo::createCharacterTab() {
    auto* tab = new QWidget;
    tab->setObjectName("TabSheet1");
    auto* box = new QGroupBox("角色信息", tab);
    box->setGeometry(8, 8, 408, 200);
    EditName = addEdit(box, "人物名称:", "EditName", 12, 0, 150);
    EditAccount = addEdit(box, "登录帐号:", "EditAccount", 12, 1, 150);
    EditUserID = addEdit(box, "UserID:", "EditUserID", 12, 2, 150);
    editJob = addEdit(box, "职业：", "editJob", 12, 3, 150);
    EditMap = addEdit(box, "所在地图:", "EditMap", 12, 4, 150);
    EditXY = addEdit(box, "所在座标:", "EditXY", 12, 5, 150);
    EditLevel = addSpinEdit(box, "等级:", "EditLevel", 0, 20000, 1);
    EditPKPoint = addSpinEdit(box, "PK点数:", "EditPKPoint", 1, 20000, 50);
    // Equal bounds: experience is shown whatever its size.
    EditExp = addSpinEdit(box, "当前经验:", "EditExp", 2, 0, 1);
    // Disabled as well as read-only, so the experience cannot be stepped.
    EditExp->setEnabled(false);
    gridMagic = addMagicBox(tab, "gridMagic");
    return tab;
}

QWidget* TfrmPlayInfo::createHeroTab() {
    auto* tab = new QWidget;
    tab->setObjectName("tsHero");
    auto* box = new QGroupBox("英雄名称", tab);
    box->setGeometry(8, 8, 408, 200);
    edtHName = addEdit(box, "人物名称:", "edtHName", 12, 0, 150);
    edtHMUID = addEdit(box, "HMUID:", "edtHMUID", 12, 1, 150);
    edtHUserID = addEdit(box, "UserID:", "edtHUserID", 12, 2, 150);
    edtHJob = addEdit(box, "职业：", "edtHJob", 12, 3, 150);
    edtHMap = addEdit(box, "所在地图:", "edtHMap", 12, 4, 150);
    edtHXY = addEdit(box, "所在座标:", "edtHXY", 12, 5, 150);
    seHLevel = addSpinEdit(box, "等级:", "seHLevel", 0, 20000, 1);
    seHHP = addSpinEdit(box, "HP:", "seHHP", 1, 20000, 1);
    seHMP = addSpinEdit(box, "MP:", "seHMP", 2, 20000, 1);
    gridHMagic = addMagicBox(tab, "gridHMagic");
    return tab;
}

// The grid is handed back through the reference; its name is left empty and set by the
// constructor.
QWidget* TfrmPlayInfo::createVariableTab(const QString& sLabel, QTableWidget*& grid, int iWidth) {
    auto* tab = new QWidget;
    auto* label = new QLabel(sLabel, tab);
    label->setGeometry(8, 6, 200, 16);
    grid = newGrid(tab, QString());
    grid->setGeometry(8, 24, iWidth, 346);
    return tab;
}

QWidget* TfrmPlayInfo::createTVarTab() {
    auto* tab = new QWidget;
    tab->setObjectName("tsTVAR");
    auto* label = new QLabel("T变量：", tab);
    label->setGeometry(8, 10, 200, 16);
    edtKey = new QLineEdit(tab);
    edtKey->setObjectName("edtKey");
    edtKey->setGeometry(572, 6, 110, 21);
    btnFind = new QPushButton("查找", tab);
    btnFind->setObjectName("btnFind");
    btnFind->setGeometry(688, 4, 65, 25);
    // A button that is not auto-default does not become the dialog's default, so Enter pressed in
    // the key edit does not press it.
    btnFind->setAutoDefault(false);
    connect(btnFind, &QPushButton::clicked, this, &TfrmPlayInfo::btnFindClick);
    btnReset = new QPushButton("重置", tab);
    btnReset->setObjectName("btnReset");
    btnReset->setGeometry(759, 4, 65, 25);
    btnReset->setAutoDefault(false);
    connect(btnReset, &QPushButton::clicked, this, &TfrmPlayInfo::btnResetClick);
    gridTVar = newGrid(tab, "gridTVar");
    gridTVar->setGeometry(8, 34, 816, 420);
    return tab;
}

// Laid out with layouts rather than fixed geometry, so the item grid grows with the window.
QWidget* TfrmPlayInfo::createItemTab(const QString& sBox, QTableWidget*& grid) {
    auto* tab = new QWidget;
    auto* tabLayout = new QVBoxLayout(tab);
    tabLayout->setContentsMargins(8, 8, 8, 8);
    auto* box = new QGroupBox(sBox, tab);
    tabLayout->addWidget(box);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(8, 4, 8, 8);
    grid = newGrid(box, QString());
    boxLayout->addWidget(grid);
    return tab;
}

void TfrmPlayInfo::FormCreate() { InitGrids(); }

// The third argument to SetupGrid matches the rows filled later, such as 20 rows for the 100
// entries in five column pairs and 255 rows for the U variables.
void TfrmPlayInfo::InitGrids() {
    const std::vector<TGridColumn> magic{{"INDEX", 60}, {"等级", 40}, {"熟练度", 40}};
    SetupGrid(gridMagic, magic, 1);
    SetupGrid(gridHMagic, magic, 1);

    std::vector<TGridColumn> money;
    std::vector<TGridColumn> sysVar;
    // Five pairs of number and value columns give the 10 columns that EntryCol addresses.
    for (int i = 0; i < 5; ++i) {
        money.push_back({"货币", 50});
        money.push_back({"数值", 80});
        sysVar.push_back({"SYS", 50});
        sysVar.push_back({"数值", 80});
    }
    SetupGrid(gridMoney, money, 20);
    // Column widths stay fixed in the currency grid only.
    gridMoney->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    SetupGrid(gridSysVar, sysVar, 20);
    for (int i = 0; i < 100; ++i) {
        // Currencies are numbered from 1, system variables from 0: entry 0 shows "1." in one grid
        // and "0." in the other.
        SetCell(gridMoney, EntryRow(i), EntryCol(i), QString::number(i + 1) + ".");
        SetCell(gridSysVar, EntryRow(i), EntryCol(i), QString::number(i) + ".");
    }

    SetupGrid(gridUVar, {{"U变量", 50}, {"数值", 100}}, 255);
    // Labels U0 to U254 in the first column; ShowMoney writes the values beside them.
    for (int i = 0; i < 255; ++i) SetCell(gridUVar, i, 0, "U" + QString::number(i));

    SetupGrid(gridTVar, {{"变量名", 200}, {"变量值", 400}, {"类型", 50}, {"更新日期", 120}}, 1, 1);

    const std::vector<TGridColumn> items{{"INDEX", 60}, {"MARKINDEX", 60}, {"叠加", 60},
                                         {"耐久", 120}, {"BTVALUE", 240},  {"ADDVALUE", 220}};
    for (QTableWidget* grid : {gridBody, gridBag, gridStorage, gridPaiMai, gridHBody, gridHBag})
        SetupGrid(grid, items, 1);
}

// Reads through the shared g_qryTmp; CloseAtExit closes it on every way out, the throw included. A
// failed statement throws, while a missing character gives false. The caller catches the throw and
// shows a "not found" status on false.
bool TfrmPlayInfo::ViewPlayInfo(const std::string& sUserID) {
    db::DbQuery& qry = *g_qryTmp;
    struct CloseAtExit {
        db::DbQuery& qry;
        ~CloseAtExit() { qry.close(); }
    } closeAtExit{qry};
    OpenQuery(qry, "select * from dbo.TBL_CHARACTER where FLD_USERID=" + QuotedStr(sUserID) + " ");
    if (!qry.active()) {
        // Without a server ever chosen there is no driver's text worth showing.
        const std::string& error = g_conDB->lastError();
        const bool bNoTarget = g_conDB->target().empty();
        // The driver's text is added only when there is some and a server has been chosen.
        throw db::DbError(error.empty() || bNoTarget ? "读取角色失败！"
                                                     : "读取角色失败！\n" + error);
    }
    // No row for this user id.
    if (qry.eof()) return false;
    ViewPlayInfo(qry);
    return true;
}

// Fills every field from the current row and starts on the first tab, whatever tab was shown
// before.
void TfrmPlayInfo::ViewPlayInfo(db::DbQuery& qry) {
    pgcMain->setCurrentIndex(0);
    EditName->setText(QString::fromStdString(qry.asString("FLD_CHARACTER")));
    EditAccount->setText(QString::fromStdString(qry.asString("FLD_ACCOUNT")));
    m_sUserID = qry.asString("FLD_USERID");
    EditUserID->setText(QString::fromStdString(m_sUserID));
    if (const char* job = JobName(qry.asInt("FLD_JOB"))) editJob->setText(job);
    EditMap->setText(QString::fromStdString(qry.asString("FLD_MAPNAME")));
    // Shown as "x,y" from the two coordinate columns.
    EditXY->setText(QString::fromStdString(qry.asString("FLD_CX") + "," + qry.asString("FLD_CY")));
    EditLevel->setValue(qry.asInt("FLD_LEVEL"));
    EditPKPoint->setValue(qry.asInt("FLD_PKPOINT"));
    EditExp->setValue(qry.asInt("FLD_EXP"));
    // The three blobs fill the arrays that ShowMoney then draws into the grids.
    ApplyBlob(m_MoneyArr, qry.asBytes("FLD_MONEY"));
    ApplyBlob(m_SysVar, qry.asBytes("FLD_SYSVAR"));
    ApplyBlob(m_UVar, qry.asBytes("FLD_UVAR"));
    ShowMoney();
    // The table tests of the lists run on g_qryTmp and replace the row, so
    // every column has been read by now.
    ShowLists();
}

// Reads 100 entries each from m_MoneyArr and m_SysVar and 255 from m_UVar by index, so those
// arrays must hold at least that many. Each value goes one column right of its entry number.
void TfrmPlayInfo::ShowMoney() {
    for (int i = 0; i < 100; ++i) {
        const auto index = static_cast<std::size_t>(i);
        SetCell(gridMoney, EntryRow(i), EntryCol(i) + 1, QString::number(m_MoneyArr[index]));
        SetCell(gridSysVar, EntryRow(i), EntryCol(i) + 1, QString::number(m_SysVar[index]));
    }
    for (int i = 0; i < 255; ++i)
        SetCell(gridUVar, i, 1, QString::number(m_UVar[static_cast<std::size_t>(i)]));
}
