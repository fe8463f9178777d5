// The currency total window (see ServerMoneyfrm.h).
#include "ui/ServerMoneyfrm.h"

#include <QGroupBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/GridCells.h"
#include "ui/WorkerStop.h"
#include "workers/thdCalcServerMoney.h"

QPointer<TfrmServerMoney> frmServerMoney;

namespace {

constexpr std::int64_t kUnit = 100000000;

int TotalCol(int i) { return (i / 20) * 2 + 1; }
int TotalRow(int i) { return i % 20; }

}  // namespace

QString LargeMoneyText(const TLargeMoneyEntry& total) {
    if (total.iUnits > 0)
        return QString("%1%2").arg(total.iUnits).arg(total.iLow, 8, 10, QChar('0'));
    // Without units this is the low part alone; a negative total carries its
    // sign in both words and is shown whole.
    return QString::number(std::int64_t{total.iUnits} * kUnit + total.iLow);
}

TfrmServerMoney::TfrmServerMoney(QWidget* owner)
    : QDialog(owner), m_MoneyTotal(std::make_unique<TLargeMoneyRecord>()) {
    setObjectName("frmServerMoney");
    setWindowTitle("本服货币");
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);
    resize(834, 446);

    grpMoney = new QGroupBox("本服货币总额", this);
    grpMoney->setObjectName("grpMoney");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(grpMoney);
    gridMoney = new QTableWidget(grpMoney);
    gridMoney->setObjectName("gridMoney");
    auto* boxLayout = new QVBoxLayout(grpMoney);
    boxLayout->setContentsMargins(8, 4, 8, 8);
    boxLayout->addWidget(gridMoney);

    tmrShow = new QTimer(this);
    tmrShow->setObjectName("tmrShow");
    tmrShow->setInterval(500);
    connect(tmrShow, &QTimer::timeout, this, &TfrmServerMoney::tmrShowTimer);
    tmrShow->start();

    FormCreate();
}

TfrmServerMoney::~TfrmServerMoney() = default;

void TfrmServerMoney::FormCreate() { InitGrid(); }

void TfrmServerMoney::InitGrid() {
    std::vector<TGridColumn> columns;
    for (int i = 0; i < 5; ++i) {
        columns.push_back({"货币编号", 50});
        columns.push_back({"总额", 100});
    }
    SetupGrid(gridMoney, columns, 20);
    for (int i = 0; i < 100; ++i)
        SetCell(gridMoney, TotalRow(i), TotalCol(i) - 1, QString::number(i + 1) + ".");
}

void TfrmServerMoney::CalculateServerMoney() {
    // The totaller does not stop on request, so this waits for it to end.
    StopRunningWorker();
    NewWorker<TthdCalcServerMoney>().Calculate(m_MoneyTotal.get(), *g_Info);
    m_sPoint.clear();
}

void TfrmServerMoney::ReleaseWhenFinished() {
    if (m_bComplete)
        deleteLater();
    else
        m_bRelease = true;
}

void TfrmServerMoney::tmrShowTimer() {
    tmrShow->stop();
    // Read before the totals, so the tick that sees the end shows them whole.
    const bool bFinish = g_Info->bFinish;
    if (bFinish && g_Info->bNoConnection) {
        // Zeros from a server that was never reached must not pass for totals.
        m_sConnectFailure = g_Info->sInfo;
        reject();
        totallerEnded();
        return;
    }
    const TLargeMoney totals = m_MoneyTotal->Totals();
    for (int i = 0; i < 100; ++i)
        SetCell(gridMoney, TotalRow(i), TotalCol(i),
                LargeMoneyText(totals[static_cast<std::size_t>(i)]));
    // A large database's totals outgrow the columns' first widths.
    WidenToContents(gridMoney);
    if (bFinish) {
        finishTotals(g_Info->bShort);
        return;
    }
    m_sPoint += '.';
    if (m_sPoint.size() >= 4) m_sPoint.clear();
    setWindowTitle("本服货币（计算中" + m_sPoint + "）");
    tmrShow->start();
}

void TfrmServerMoney::finishTotals(bool bShort) {
    // Totals of part of the characters must not pass for the server's.
    setWindowTitle(bShort ? "本服货币（统计中断，总额不完整）" : "本服货币（计算完成）");
    totallerEnded();
}

void TfrmServerMoney::totallerEnded() {
    m_bComplete = true;
    if (m_bRelease) deleteLater();
}
