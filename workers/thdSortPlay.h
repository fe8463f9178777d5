// The re-sorter: ranks a complete character list by one currency in memory,
// putting a new list into g_PlayList at once and moving the records into it.
#pragma once

#include <cstdint>

#include "workers/Worker.h"

class TthdSortPlay : public TWorkerThread {
public:
    TthdSortPlay();
    // iIndex: a currency index 0..99, or -2 to keep the order.
    void SortPlay(std::int32_t iIndex, TInfo& info);

protected:
    void Execute() override;

private:
    std::int32_t m_iIndex = -2;
};
