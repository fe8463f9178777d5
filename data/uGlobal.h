// The shared objects of the program: the progress record, the stop flag, the
// server list, the character list, and the database connection and queries.
//
// Sharing between the main thread and the one running worker:
// - g_bStop and the fields of TInfo are atomics;
// - g_PlayList hands out shared references, so the re-sorter can swap in a new
//   list while a reader still holds the old one; the list guards its own
//   entries (data/uPlay.h);
// - g_conDB, g_qryTmp, g_qryTmp2 and the current pair are per thread: each
//   thread that talks to a database has its own connection and queries
//   (data/DBdm.h), so no thread ever waits on another's round trip.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace db {
class DbConnection;
class DbQuery;
}  // namespace db

class TServerList;
class TPlayList;

// The page loader's statements, for the window to name the one that failed.
enum class TLoadStatement : std::uint8_t { None, FirstPage, AllRows };

// Progress record shared by the running worker and the windows.
struct TInfo {
    std::atomic<std::int32_t> iSum{0};
    std::atomic<std::int32_t> iCur{0};
    std::atomic<bool> bFinish{false};
    // Set with bFinish when the run ended short: a statement failed or the
    // link broke, so what it produced is partial. Cleared at each start.
    std::atomic<bool> bShort{false};
    // The page loader's statement under way: when the run ends short, the
    // one that failed; None when a row held a value that cannot be read.
    // None at each start.
    std::atomic<TLoadStatement> loadStatement{TLoadStatement::None};
    // Set with bShort when the worker could not open its own connection, so
    // it sent nothing; sInfo then holds the driver's reason. The worker
    // writes sInfo before bFinish, a window reads it once bFinish is set.
    // Both cleared at each start.
    std::atomic<bool> bNoConnection{false};
    std::string sInfo;
};

// Totals of the 100 currencies: per currency the low part (below 100000000)
// and the number of units of 100000000. Owned by the currency total window.
struct TLargeMoneyEntry {
    std::int32_t iLow = 0;
    std::int32_t iUnits = 0;
    bool operator==(const TLargeMoneyEntry&) const = default;
};
using TLargeMoney = std::array<TLargeMoneyEntry, 100>;
class TLargeMoneyRecord;  // the guarded record the totaller writes (workers/thdCalcServerMoney.h)
using PTLargeMoney = TLargeMoneyRecord*;

// Holder of the current character list. Readers take a reference each time
// (get()); the re-sorter replaces the list with set().
class PlayListHolder {
public:
    std::shared_ptr<TPlayList> get() const {
        std::lock_guard lock(m_mutex);
        return m_list;
    }
    void set(std::shared_ptr<TPlayList> list) {
        std::shared_ptr<TPlayList> old;
        {
            std::lock_guard lock(m_mutex);
            old = std::exchange(m_list, std::move(list));
        }
        // old is released here, outside the lock
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<TPlayList> m_list;
};

// The current pair: server and database of the last target given to OpenDB
// on this thread.
extern thread_local std::string g_sCurServer;
extern thread_local std::string g_sCurDB;

// This thread's connection and queries (the data module's on the main thread).
extern constinit thread_local db::DbConnection* g_conDB;
extern constinit thread_local db::DbQuery* g_qryTmp;
extern constinit thread_local db::DbQuery* g_qryTmp2;

extern std::unique_ptr<TServerList> g_ServerList;  // main thread only
extern PlayListHolder g_PlayList;
extern std::unique_ptr<TInfo> g_Info;
extern std::atomic<bool> g_bStop;

// Creates the server list (read from "DBConfig.xls"; a file that cannot be
// read does not stop the rest), the character list (iCurIndex -2), the
// progress record (finished) and clears the stop flag. Returns whether the
// server list file was read (absent counts as read).
bool CreateGlobals();
// Clears and frees the server list and the character list and frees the
// progress record. Only when no worker runs.
void FreeGlobals();
