// The worker frame: start, own database connection, finished flag on every
// way out; and the registry that owns started workers until they end.
#include "workers/Worker.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "data/DBdm.h"

namespace {

// A link on which nothing arrived for this long belongs to a server that
// went silent.
constexpr std::chrono::milliseconds kServerSilence{1000};

// Sets the finished flag when the body is left, whichever way.
class FinishGuard {
public:
    explicit FinishGuard(TInfo& info) : m_info(info) {}
    ~FinishGuard() { m_info.bFinish = true; }
    FinishGuard(const FinishGuard&) = delete;
    FinishGuard& operator=(const FinishGuard&) = delete;

private:
    TInfo& m_info;
};

class WorkerRegistry {
public:
    ~WorkerRegistry() { JoinAll(); }

    void Adopt(std::unique_ptr<TWorkerThread> worker) {
        std::vector<std::unique_ptr<TWorkerThread>> finished;
        {
            std::lock_guard lock(m_mutex);
            auto done = std::stable_partition(m_workers.begin(), m_workers.end(),
                                              [](const auto& w) { return !w->Done(); });
            std::move(done, m_workers.end(), std::back_inserter(finished));
            m_workers.erase(done, m_workers.end());
            m_workers.push_back(std::move(worker));
        }
        // finished workers are joined and freed here, outside the lock
    }

    template <class F>
    void ForEachRunning(F action) {
        std::lock_guard lock(m_mutex);
        for (const auto& worker : m_workers)
            if (!worker->Done()) action(*worker);
    }

    void JoinAll() {
        std::vector<std::unique_ptr<TWorkerThread>> all;
        {
            std::lock_guard lock(m_mutex);
            all.swap(m_workers);
        }
        for (auto& worker : all) worker->Join();
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<TWorkerThread>> m_workers;
};

WorkerRegistry& Registry() {
    static WorkerRegistry registry;
    return registry;
}

}  // namespace

TWorkerThread::TWorkerThread(bool bUsesDatabase) : m_bUsesDatabase(bUsesDatabase) {}

TWorkerThread::~TWorkerThread() { Join(); }

void TWorkerThread::Join() {
    if (m_thread.joinable()) m_thread.join();
}

void TWorkerThread::Start(TInfo& info, bool bNewList) {
    if (m_thread.joinable() || m_bDone) return;  // a worker runs once
    m_info = &info;
    if (m_bUsesDatabase) m_db = std::make_unique<DbSnapshot>(CaptureThreadDb());
    info.bShort = false;
    info.loadStatement = TLoadStatement::None;
    info.bNoConnection = false;
    info.sInfo.clear();
    info.bFinish = false;
    if (bNewList) {
        g_bStop = false;
        info.iCur = 0;
    }
    try {
        m_thread = std::thread(&TWorkerThread::Run, this);
    } catch (const std::system_error&) {
        // No thread, so nothing else will ever say that this run is over.
        info.bShort = true;
        info.bFinish = true;
        m_bDone = true;
    }
}

bool TWorkerThread::Ran(const db::DbQuery& qry) {
    if (!qry.active()) m_info->bShort = true;
    return qry.active();
}

void TWorkerThread::Run() {
    {
        FinishGuard finish(*m_info);
        try {
            std::optional<WorkerDbModule> module;
            if (m_bUsesDatabase) {
                module.emplace(*m_db, &m_canceller);
                // Not a statement that failed: the windows tell it as a
                // failed connect, with the driver's reason. An open that a
                // stop ended is only a stopped run.
                if (!module->connected() && !Interrupted()) {
                    m_info->sInfo = g_conDB->lastError();
                    m_info->bNoConnection = true;
                    m_info->bShort = true;
                    return;
                }
            }
            Execute();
        } catch (...) {
            // A failure ends the body; the list or totals keep what was
            // added, and the windows learn through bShort that it is partial.
            m_info->bShort = true;
        }
    }
    m_bDone = true;
}

void AdoptWorker(std::unique_ptr<TWorkerThread> worker) { Registry().Adopt(std::move(worker)); }

void StopWorkerAndWait(TInfo& info) {
    g_bStop = true;
    // Again at every turn: a cancel waits for a moment the driver can take it.
    while (!info.bFinish) {
        Registry().ForEachRunning([](TWorkerThread& worker) {
            if (worker.StopsOnRequest() || worker.Interrupted() ||
                worker.LinkSilentFor() >= kServerSilence)
                worker.Interrupt();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void JoinWorkers() { Registry().JoinAll(); }
