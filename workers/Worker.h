// The frame that every background worker shares, and the registry that owns
// started workers.
//
// A worker is created suspended (constructed, no thread yet) through
// NewWorker<T>(), which hands it to the registry, and is started by its own
// start method on the starting (main) thread:
//
//     NewWorker<TthdLoadPlay>().LoadPlay(sCond, iIndex, *g_Info);
//
// The start method stores its parameters, remembers the starting thread's
// database target, clears bFinish and bShort (and g_bStop and the count, but
// for the totaller) and starts the thread. The body opens its own connection
// on that target, and bFinish is set as its very last step on every way out,
// also after a failure and when the thread cannot be started at all; a
// failure sets bShort first. A connection that cannot be opened ends the run
// before the body, with bNoConnection and the driver's reason in sInfo.
// Finished workers are joined and freed when the next one is created; the
// main window calls JoinWorkers() at close, after stopping the running one.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "data/uGlobal.h"
#include "platform/odbc/DbQuery.h"
#include "platform/odbc/StatementCanceller.h"

struct DbSnapshot;

// While in scope the query streams forward only: for a result read once,
// front to back, that must not be held whole besides what is made of it.
class TForwardOnly {
public:
    explicit TForwardOnly(db::DbQuery& qry) : m_qry(qry) {
        m_qry.setCursor(db::Cursor::ForwardOnly);
    }
    ~TForwardOnly() { m_qry.setCursor(db::Cursor::ClientSide); }
    TForwardOnly(const TForwardOnly&) = delete;
    TForwardOnly& operator=(const TForwardOnly&) = delete;

private:
    db::DbQuery& m_qry;
};

class TWorkerThread {
public:
    virtual ~TWorkerThread();
    TWorkerThread(const TWorkerThread&) = delete;
    TWorkerThread& operator=(const TWorkerThread&) = delete;

    // The thread has run to its end (bFinish already set); joining is instant.
    bool Done() const { return m_bDone.load(); }
    void Join();
    // From the stopping thread, again until the body has ended: cancels what
    // it waits on in the database (its link is broken if the server has not
    // acknowledged the cancel within a second), fails its later statements at once
    // and keeps it from connecting again.
    void Interrupt() { m_canceller.cancel(); }
    bool Interrupted() const { return m_canceller.cancelled(); }
    // Whether the body ends early on g_bStop; else a stop waits for it as
    // long as its server answers.
    virtual bool StopsOnRequest() const { return true; }
    std::chrono::milliseconds LinkSilentFor() const { return m_canceller.linkSilentFor(); }

protected:
    // bUsesDatabase: whether the body needs its own connection.
    explicit TWorkerThread(bool bUsesDatabase = true);

    // On the starting thread, as the start method's last step. bNewList: the
    // worker fills the character list anew, so a stop request is cleared and
    // the count reads 0 at once; the windows never show the last list's
    // count while this one connects or waits for its first rows.
    void Start(TInfo& info, bool bNewList);
    // The body, on the worker's thread. An exception ends it like a return.
    virtual void Execute() = 0;
    // After OpenQuery: whether the statement ran. One that failed leaves its
    // query closed like an empty result, so the run is marked short.
    bool Ran(const db::DbQuery& qry);

    TInfo* m_info = nullptr;

private:
    void Run();

    bool m_bUsesDatabase;
    std::unique_ptr<DbSnapshot> m_db;
    db::StatementCanceller m_canceller;
    std::thread m_thread;
    std::atomic<bool> m_bDone{false};
};

// Hands a created (suspended) worker to the registry; frees finished ones.
void AdoptWorker(std::unique_ptr<TWorkerThread> worker);

template <class W>
W& NewWorker() {
    auto worker = std::make_unique<W>();
    W& ref = *worker;
    AdoptWorker(std::move(worker));
    return ref;
}

// Sets g_bStop and sleeps 1 ms at a time until info says finished. A fetch
// that waits on the server sees no flag, so the database work of a worker
// that stops on request is cancelled at once; the totaller's only once its
// server has sent nothing for a second, so it still runs to its end while
// its server answers.
void StopWorkerAndWait(TInfo& info);

// Waits for every started worker and frees all workers. For program close,
// and for tests; stop the running worker first (g_bStop) or this waits for it.
void JoinWorkers();
