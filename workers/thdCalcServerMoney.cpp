// The currency totaller's body and the totals record it writes.
#include "workers/thdCalcServerMoney.h"

#include "data/uDB.h"
#include "platform/odbc/DbQuery.h"

namespace {
constexpr std::int64_t kUnit = 100000000;
}

TLargeMoneyEntry ToLargeMoney(std::int64_t iTotal) {
    // Division truncates toward zero, so both words share the total's sign.
    return {static_cast<std::int32_t>(iTotal % kUnit), static_cast<std::int32_t>(iTotal / kUnit)};
}

void TLargeMoneyRecord::Reset() {
    std::lock_guard lock(m_mutex);
    m_totals.fill(0);
}

void TLargeMoneyRecord::Add(const TMoney& row) {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < row.size(); ++i) m_totals[i] += row[i];
}

TLargeMoney TLargeMoneyRecord::Totals() const {
    std::lock_guard lock(m_mutex);
    TLargeMoney totals;
    for (std::size_t i = 0; i < totals.size(); ++i) totals[i] = ToLargeMoney(m_totals[i]);
    return totals;
}

void TthdCalcServerMoney::Calculate(PTLargeMoney MoneyTotal, TInfo& info) {
    m_MoneyTotal = MoneyTotal;
    Start(info, false);
}

void TthdCalcServerMoney::Execute() {
    m_MoneyTotal->Reset();
    db::DbQuery& qry = *g_qryTmp;
    TForwardOnly stream(qry);
    OpenQuery(qry, "select FLD_MONEY from TBL_CHARACTER ");
    Ran(qry);
    TMoney row{};
    while (!qry.eof()) {
        // Only a value of exactly 400 bytes counts.
        const auto blob = qry.bytesView(0);
        if (blob && ApplyBlob(row, blob->data(), blob->size())) m_MoneyTotal->Add(row);
        qry.next();
    }
    qry.close();
}
