// The item ranker's body: one grouped count per item table, added up per
// character in g_PlayList.
#include "workers/thdLoadItemPlay.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "data/uDB.h"
#include "data/uPlay.h"
#include "platform/odbc/DbQuery.h"

namespace {

struct ItemTable {
    const char* name;
    bool optional;  // hero tables: only where the database holds them
};

constexpr std::array<ItemTable, 6> kItemTables{{
    {"TBL_ITEM_BODY", false},
    {"TBL_ITEM_BAG", false},
    {"TBL_ITEM_STORAGE", false},
    {"TBL_ITEM_PAIMAI", false},
    {"TBL_HERO_BODY", true},
    {"TBL_HERO_BAG", true},
}};

// The index goes into the statement unquoted, so only a whole number may.
bool IsWholeNumber(const std::string& text) {
    const std::size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    return text.size() > start && std::all_of(text.begin() + start, text.end(),
                                              [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

void TthdLoadItemPlay::LoadPlay(std::string sItemIndex, TInfo& info) {
    m_sItemIndex = std::move(sItemIndex);
    Start(info, true);
}

void TthdLoadItemPlay::Execute() {
    const std::shared_ptr<TPlayList> list = g_PlayList.get();
    db::DbQuery& qry = *g_qryTmp2;
    list->iCurIndex = -1;
    list->bFull = false;
    if (!IsWholeNumber(m_sItemIndex)) return;

    for (const ItemTable& table : kItemTables) {
        if (table.optional && !TableExists(table.name)) {
            Ran(*g_qryTmp);  // the look-up itself may have failed
            continue;
        }
        OpenQuery(
            qry, std::string("select FLD_USERID, ") +
                     "sum(case when FLD_OVERLAP=0 then 1 else FLD_OVERLAP end) as iItemCount " +
                     " from " + "dbo" + "." + table.name + " " + "where FLD_INDEX=" + m_sItemIndex +
                     " " + "group by FLD_USERID ");
        // A failed pass adds nothing; the others still run. A table that the
        // database does not hold has nothing to count: the ranking is whole.
        if (!qry.namedMissingObject()) Ran(qry);
        while (!qry.eof()) {
            const std::int32_t count = qry.asInt("iItemCount");
            list->AddUserItem(qry.asString("FLD_USERID"), count);
            m_info->iCur = list->Count();
            if (g_bStop) {
                qry.close();
                return;
            }
            qry.next();
        }
        qry.close();
    }
}
