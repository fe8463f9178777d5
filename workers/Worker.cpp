// The worker frame: start, own database connection, finished flag on every
// way out; and the registry that owns started workers until they end.
#include "workers/Worker.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "data/DBdm.h"

namespace {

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

void TWorkerThread::Start(TInfo& info, bool bClearStop) {
    if (m_thread.joinable() || m_bDone) return;  // a worker runs once
    m_info = &info;
    if (m_bUsesDatabase) m_db = std::make_unique<DbSnapshot>(CaptureThreadDb());
    info.bFinish = false;
    if (bClearStop) g_bStop = false;
    m_thread = std::thread(&TWorkerThread::Run, this);
}

void TWorkerThread::Run() {
    {
        FinishGuard finish(*m_info);
        std::optional<WorkerDbModule> module;
        if (m_bUsesDatabase) module.emplace(*m_db);
        try {
            Execute();
        } catch (...) {
            // A failure ends the body; the windows learn of the end through
            // bFinish alone, and the list or totals keep what was added.
        }
    }
    m_bDone = true;
}

void AdoptWorker(std::unique_ptr<TWorkerThread> worker) { Registry().Adopt(std::move(worker)); }

void JoinWorkers() { Registry().JoinAll(); }
