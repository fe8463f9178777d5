// The page loader's body: the first page, then the count, then the rest.
#include "workers/thdLoadPlay.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "data/uDB.h"
#include "data/uPlay.h"
#include "platform/odbc/DbQuery.h"

namespace {

// What the two passes are compared by: neither statement orders its rows,
// and characters come and go while the operator browses.
using TPlayKey = std::pair<std::int32_t, std::string>;

TPlayKey KeyOf(const TPlay& play) { return {play.iID, play.sUserID}; }

// The rows of one result as records, front to back. With bCountRows, iSum
// gets the result's row count once the driver has delivered its last row.
class TResultRows {
public:
    TResultRows(db::DbQuery& qry, TInfo& info, bool bCountRows)
        : m_qry(qry), m_info(info), m_bCounted(!bCountRows) {
        CountWhenKnown();
        if (!m_qry.eof()) m_columns.emplace(m_qry);
    }

    bool AtEnd() const { return m_qry.eof(); }
    TPlay Current() const {
        TPlay play;
        play.LoadFromQuery(m_qry, 0, *m_columns);
        return play;
    }
    void Next() {
        m_qry.next();
        CountWhenKnown();
    }
    void Close() { m_qry.close(); }

private:
    void CountWhenKnown() {
        if (m_bCounted || !m_qry.allFetched()) return;
        m_info.iSum = m_qry.recordCount();
        m_bCounted = true;
    }

    db::DbQuery& m_qry;
    TInfo& m_info;
    bool m_bCounted;
    std::optional<TPlayColumns> m_columns;
};

// Places every remaining row, noting each one's key in `placed` when given;
// false when a stop request ended it.
bool PlaceRows(TPlayList& list, TResultRows& rows, std::int32_t iIndex, TInfo& info,
               std::vector<TPlayKey>* placed = nullptr) {
    while (!rows.AtEnd()) {
        TPlay play = rows.Current();
        if (placed) placed->push_back(KeyOf(play));
        list.AddUser(std::move(play), iIndex);
        ++info.iCur;
        if (g_bStop) {
            rows.Close();
            return false;
        }
        rows.Next();
    }
    return true;
}

// Up to a page of rows, read but not placed. Like a skip, it does not stop
// on request: a stop takes effect at the first row placed after it, so the
// list then holds the start of one result, never parts of two.
std::vector<TPlay> HoldPage(TResultRows& rows) {
    std::vector<TPlay> held;
    while (held.size() < static_cast<std::size_t>(PAGE_SIZE) && !rows.AtEnd()) {
        held.push_back(rows.Current());
        rows.Next();
    }
    return held;
}

bool SameRows(const std::vector<TPlay>& held, const std::vector<TPlayKey>& placed) {
    return std::equal(held.begin(), held.end(), placed.begin(), placed.end(),
                      [](const TPlay& play, const TPlayKey& key) { return KeyOf(play) == key; });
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
    std::vector<TPlayKey> placed;  // in arrival order, whatever the list's order
    {
        TResultRows first(qry, *m_info, false);
        if (!PlaceRows(*list, first, m_iIndex, *m_info, &placed)) return;
    }
    qry.close();

    // The first page is the whole answer only when it came back short and
    // the count, taken after it, still agrees. The count covers the whole
    // table, also when a condition restricts the load, and leaves out rows
    // without a user id; a full page may be the table's start or all of it.
    // In every other case the second pass tells, and it skips the rows the
    // first one placed only when they are the same rows.
    const std::int32_t iCount = GetIntValue("TBL_CHARACTER", "Count(FLD_USERID)", "");
    bComplete = Ran(*g_qryTmp) && bComplete;
    const auto iPlaced = static_cast<std::int32_t>(placed.size());
    if (iPlaced == PAGE_SIZE || iCount != iPlaced) {
        // Streamed and placed as the blocks arrive, so the whole result is
        // never held besides the list. iSum is therefore known only at its
        // end; no window shows it.
        TForwardOnly stream(qry);
        OpenQuery(qry,
                  "select FLD_ID, FLD_CHARACTER, FLD_ACCOUNT, FLD_USERID, FLD_SEX, FLD_JOB, "
                  "FLD_LEVEL, FLD_MONEY from dbo.TBL_CHARACTER " +
                      where);
        const bool bRan = Ran(qry);
        bComplete = bRan && bComplete;
        TResultRows second(qry, *m_info, true);
        // The rows skipped must be the rows placed. Until that is known the
        // list keeps the first page, a whole result of one statement, also
        // when a failure ends the reading; a statement that failed says
        // nothing of the table.
        std::vector<TPlay> held = HoldPage(second);
        if (bRan && !SameRows(held, placed)) {
            const auto iHeld = static_cast<std::int32_t>(held.size());
            list->Replace(std::move(held), m_iIndex);
            m_info->iCur = iHeld;  // the count follows the list
        }
        if (!PlaceRows(*list, second, m_iIndex, *m_info)) return;
        qry.close();
    }
    if (m_sCond.empty() && bComplete) list->bFull = true;
}
