// The page loader's body: the first page, then the count, then the rest.
#include "workers/thdLoadPlay.h"

#include <optional>
#include <utility>
#include <vector>

#include "data/uDB.h"
#include "data/uPlay.h"
#include "platform/odbc/DbError.h"
#include "platform/odbc/DbQuery.h"

namespace {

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
        try {
            play.LoadFromQuery(m_qry, 0, *m_columns);
        } catch (const db::DbError&) {
            // The statement ran; it is this row's value that cannot be read.
            m_info.loadStatement = TLoadStatement::None;
            throw;
        }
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

// Places every remaining row; false when a stop request ended it.
bool PlaceRows(TPlayList& list, TResultRows& rows, std::int32_t iIndex, TInfo& info) {
    while (!rows.AtEnd()) {
        list.AddUser(rows.Current(), iIndex);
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
    m_info->loadStatement = TLoadStatement::FirstPage;
    OpenQuery(qry, "select top " + std::to_string(PAGE_SIZE) + " " +
                       "FLD_ID, FLD_CHARACTER, FLD_ACCOUNT, FLD_USERID, FLD_SEX, FLD_JOB, "
                       "FLD_LEVEL, FLD_MONEY " +
                       "from " + "dbo" + "." + "TBL_CHARACTER" + " " + where);
    const bool bFirstRan = qry.active();
    list->iCurIndex = m_iIndex;
    {
        TResultRows first(qry, *m_info, false);
        if (!PlaceRows(*list, first, m_iIndex, *m_info)) return;
    }
    qry.close();
    const bool bFirstPageFull = m_info->iCur == PAGE_SIZE;

    // A short first page is the whole result of its statement. A full one
    // may be the table's start or all of it, so the second statement tells;
    // it also runs, as ever, when the count exceeds a page. The count covers
    // the whole table, also when a condition restricts the load, and leaves
    // out characters without a user id; a count that failed reads 0.
    const std::int32_t iCount = GetIntValue("TBL_CHARACTER", "Count(FLD_USERID)", "");
    if (!bFirstPageFull && iCount <= PAGE_SIZE) {
        if (!bFirstRan)
            m_info->bShort = true;
        else if (m_sCond.empty())
            list->bFull = true;
        return;
    }

    // Streamed and placed as the blocks arrive, so the whole result is never
    // held besides the list. iSum is therefore known only at its end; no
    // window shows it.
    TForwardOnly stream(qry);
    m_info->loadStatement = TLoadStatement::AllRows;
    OpenQuery(qry,
              "select FLD_ID, FLD_CHARACTER, FLD_ACCOUNT, FLD_USERID, FLD_SEX, FLD_JOB, "
              "FLD_LEVEL, FLD_MONEY from dbo.TBL_CHARACTER " +
                  where);
    // A failed statement says nothing of the table: the first page stays as
    // it was read.
    if (!Ran(qry)) return;
    TResultRows second(qry, *m_info, true);
    // Its first page takes the place of the one the first statement read,
    // values and all, so the list holds this result alone; ids and order
    // agree while the table stands still, and the page on show stays put.
    // A failure before that page is read leaves the first statement's whole
    // page.
    std::vector<TPlay> held = HoldPage(second);
    const auto iHeld = static_cast<std::int32_t>(held.size());
    list->Replace(std::move(held), m_iIndex);
    m_info->iCur = iHeld;  // the count follows the list
    if (!PlaceRows(*list, second, m_iIndex, *m_info)) return;
    qry.close();
    if (m_sCond.empty()) list->bFull = true;
}
