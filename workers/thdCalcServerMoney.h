// The currency totaller: totals each of the 100 currencies over every
// character of the current database into a TLargeMoneyRecord.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "data/uGlobal.h"
#include "data/uPlay.h"
#include "workers/Worker.h"

// A total as the pair of TLargeMoney: units of 100000000 and the low part.
// Exact for any mix of signs: a negative total carries its sign in both words
// (low part between -99999999 and 0).
TLargeMoneyEntry ToLargeMoney(std::int64_t iTotal);

// The totals that the window reads while the totaller adds rows.
class TLargeMoneyRecord {
public:
    void Reset();
    void Add(const TMoney& row);
    TLargeMoney Totals() const;

private:
    mutable std::mutex m_mutex;
    std::array<std::int64_t, 100> m_totals{};
};

class TthdCalcServerMoney : public TWorkerThread {
public:
    // MoneyTotal must stay in place until bFinish is set. Leaves g_bStop alone:
    // the totaller does not stop early.
    void Calculate(PTLargeMoney MoneyTotal, TInfo& info);

    bool StopsOnRequest() const override { return false; }

protected:
    void Execute() override;

private:
    PTLargeMoney m_MoneyTotal = nullptr;
};
