// The item ranker: ranks the characters of the current database by how many
// pieces of one item they hold over the item tables.
#pragma once

#include <string>

#include "workers/Worker.h"

class TthdLoadItemPlay : public TWorkerThread {
public:
    // sItemIndex: a whole number in decimal digits; it goes into the
    // statements unquoted.
    void LoadPlay(std::string sItemIndex, TInfo& info);

protected:
    void Execute() override;

private:
    std::string m_sItemIndex;
};
