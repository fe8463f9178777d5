// The re-sorter's body: a new list goes into g_PlayList at once and the
// records move into it from the old one, ranked.
#include "workers/thdSortPlay.h"

#include <memory>

#include "data/uPlay.h"

TthdSortPlay::TthdSortPlay() : TWorkerThread(false) {}

void TthdSortPlay::SortPlay(std::int32_t iIndex, TInfo& info) {
    m_iIndex = iIndex;
    Start(info, true);
}

void TthdSortPlay::Execute() {
    auto list = std::make_shared<TPlayList>();
    std::shared_ptr<TPlayList> old = g_PlayList.get();
    g_PlayList.set(list);
    list->iCurIndex = m_iIndex;
    list->bFull = false;
    const bool bWasFull = old->bFull;
    m_info->iSum = old->Count();

    // The records arrive in their final order, so only the first page's
    // worth of them changes what the grid shows while the ranking runs.
    const bool bComplete = list->MoveRanked(*old, m_iIndex, [&](int count) {
        m_info->iCur = count;
        if (count <= PAGE_SIZE) list->bChanged = true;
        return !g_bStop;
    });
    if (bComplete) list->bFull = bWasFull;
}
