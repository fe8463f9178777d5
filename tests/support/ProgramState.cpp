// The program's shared state for core database tests.
#include "support/ProgramState.h"

#include <thread>

#include "data/uDBConfig.h"
#include "data/uGlobal.h"
#include "data/uPlay.h"
#include "workers/Worker.h"

namespace testsupport {

// m_previous is captured in the initializer list, before the working directory moves into a fresh
// temporary directory, so the destructor can go back to it; CreateGlobals runs only after the
// move, so any relative path it uses resolves inside that directory.
ProgramState::ProgramState() : m_previous(std::filesystem::current_path()) {
    std::filesystem::current_path(makeTempDir());
    CreateGlobals();
}

// The stop flag is raised before the join so the workers' loops can end, and the globals are freed
// only after the join, so no worker still runs while they go; the working directory is restored
// last.
ProgramState::~ProgramState() {
    g_bStop = true;
    JoinWorkers();
    FreeGlobals();
    std::filesystem::current_path(m_previous);
}

// The && short-circuits: ConnectToDB is tried only when AddConfig succeeded.
bool ConnectThroughServerList(const Standin& standin, const std::string& db) {
    return g_ServerList->AddConfig(standin.host(), standin.portText(), kStandinUser,
                                   kStandinPassword) &&
           g_ServerList->ConnectToDB(standin.host(), db);
}

// The condition is tested before the deadline, so one that already holds returns true even with a
// zero limit; otherwise it is retried about every millisecond until it holds or the limit has
// passed.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Counts batches, not occurrences: a batch that holds part twice adds one.
int TimesLogged(const Standin& standin, const std::string& part) {
    int times = 0;
    for (const std::string& batch : standin.loggedBatches())
        times += batch.find(part) != std::string::npos ? 1 : 0;
    return times;
}

std::string FaultDatabaseSql(int characters) {
    TMoney money{};
    money[0] = 1;
    std::string sql =
        "create table TBL_CHARACTER (FLD_ID int, FLD_CHARACTER nvarchar(30), FLD_ACCOUNT "
        "nvarchar(30), FLD_USERID nvarchar(40), FLD_SEX int, FLD_JOB int, FLD_LEVEL int, "
        "FLD_MONEY varbinary(400));\n";
    for (const char* table :
         {"TBL_ITEM_BODY", "TBL_ITEM_BAG", "TBL_ITEM_STORAGE", "TBL_ITEM_PAIMAI"})
        sql += std::string("create table ") + table +
               " (FLD_USERID nvarchar(40), FLD_INDEX int, FLD_MAKEINDEX int, FLD_OVERLAP int);\n";
    // A recursive CTE that yields i = 1..characters, shared by both inserts; with 3 it gives rows
    // c1..c3 owned by users u1..u3, each with one bag item of index 7 and make-index i.
    const std::string rows =
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
        std::to_string(characters) + ") ";
    sql += rows + "insert into TBL_CHARACTER select i, 'c' || i, 'a' || i, 'u' || i, 0, 0, 1, " +
           blobLiteral(moneyBlob(money)) + " from n;\n";
    sql += rows + "insert into TBL_ITEM_BAG select 'u' || i, 7, i, 0 from n;\n";
    return sql;
}

}  // namespace testsupport
