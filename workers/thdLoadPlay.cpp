// The page loader's body: the first page, then the count, then the rest.
#include "workers/thdLoadPlay.h"

#include <utility>

#include "data/uDB.h"
#include "data/uPlay.h"
#include "platform/odbc/DbQuery.h"

namespace {

// Places every remaining row of qry; false when a stop request ended it.
// With bCountRows, iSum gets the result's row count once the driver has
// delivered its last row.
bool PlaceRows(TPlayList& list, db::DbQuery& qry, std::int32_t iIndex, TInfo& info,
               bool bCountRows) {
    bool bCounted = !bCountRows;
    const auto countWhenKnown = [&] {
        if (bCounted || !qry.allFetched()) return;
        info.iSum = qry.recordCount();
        bCounted = true;
    };
    countWhenKnown();
    if (qry.eof()) return true;
    const TPlayColumns columns(qry);
    while (!qry.eof()) {
        TPlay play;
        play.LoadFromQuery(qry, 0, columns);
        list.AddUser(std::move(play), iIndex);
        ++info.iCur;
        if (g_bStop) {
            qry.close();
            return false;
        }
        qry.next();
        countWhenKnown();
    }
    return true;
}

}  // namespace

void TthdLoadPlay::LoadPlay(std::string sCond, std::int32_t iIndex, TInfo& info) {
    m_sCond = std::move(sCond);
    m_iIndex = iIndex;
    Start(info, true);
}

void TthdLoadPlay::Execute() {
    const std::shared_ptr<TPlayList> list = g_PlayList.get();
    db::DbQuery& qry = *g_qryTmp2;
    const std::string where = m_sCond.empty() ? "" : "where " + m_sCond + " ";

    list->bFull = false;
    OpenQuery(qry, "select top " + std::to_string(PAGE_SIZE) + " " +
                       "FLD_ID, FLD_CHARACTER, FLD_ACCOUNT, FLD_USERID, FLD_SEX, FLD_JOB, "
                       "FLD_LEVEL, FLD_MONEY " +
                       "from " + "dbo" + "." + "TBL_CHARACTER" + " " + where);
    // A failed statement leaves its query closed; the list is then not
    // complete, however the load ends.
    bool bComplete = Ran(qry);
    list->iCurIndex = m_iIndex;
    m_info->iCur = 0;
    if (!PlaceRows(*list, qry, m_iIndex, *m_info, false)) return;
    qry.close();

    // The count covers the whole table, also when a condition restricts the
    // load; the second pass skips the rows the first one placed.
    const std::int32_t iCount = GetIntValue("TBL_CHARACTER", "Count(FLD_USERID)", "");
    bComplete = Ran(*g_qryTmp) && bComplete;
    if (iCount > PAGE_SIZE) {
        // Streamed and placed as the blocks arrive, so the whole result is
        // never held besides the list. iSum is therefore known only at its
        // end; no window shows it.
        TForwardOnly stream(qry);
        OpenQuery(qry,
                  "select FLD_ID, FLD_CHARACTER, FLD_ACCOUNT, FLD_USERID, FLD_SEX, FLD_JOB, "
                  "FLD_LEVEL, FLD_MONEY from dbo.TBL_CHARACTER " +
                      where);
        bComplete = Ran(qry) && bComplete;
        for (int i = 0; i < PAGE_SIZE && !qry.eof(); ++i) qry.next();
        if (!PlaceRows(*list, qry, m_iIndex, *m_info, true)) return;
        qry.close();
    }
    if (m_sCond.empty() && bComplete) list->bFull = true;
}
