// The re-sorter's body: a new list goes into g_PlayList at once and the
// records move into it from the old one, first to last.
#include "workers/thdSortPlay.h"

#include <memory>
#include <utility>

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
    m_info->iSum = old->Count();
    m_info->iCur = 0;

    while (std::optional<TPlay> play = old->TakeFirst()) {
        const int index = list->Place(std::move(*play), m_iIndex);
        const int count = list->Count();
        // The first page is what the grid shows while the ranking runs.
        const bool inserted = index < count - 1;
        if (inserted && index <= PAGE_SIZE) list->bChanged = true;
        m_info->iCur = count;
        if (count <= PAGE_SIZE) list->bChanged = true;
        if (g_bStop) break;
    }
    if (old->Count() == 0) {
        list->bFull = old->bFull.load();
    } else {
        old->Clear();
    }
}
