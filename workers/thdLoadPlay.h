// The page loader: loads the characters of the current database into
// g_PlayList, the first page first, then the rest; with or without a
// condition; in arrival order or ranked by one currency.
#pragma once

#include <cstdint>
#include <string>

#include "workers/Worker.h"

class TthdLoadPlay : public TWorkerThread {
public:
    // sCond goes after "where " unchanged (empty: every character); iIndex is
    // -2 for arrival order or a currency index 0..99.
    void LoadPlay(std::string sCond, std::int32_t iIndex, TInfo& info);

protected:
    void Execute() override;

private:
    std::string m_sCond;
    std::int32_t m_iIndex = -2;
};
