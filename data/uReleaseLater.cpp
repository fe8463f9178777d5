// The release thread: started on first use, drained and joined at exit.
#include "data/uReleaseLater.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace {

class Releaser {
public:
    Releaser() : m_thread([this] { Run(); }) {}
    ~Releaser() {
        {
            std::lock_guard lock(m_mutex);
            // Set under the lock so that Run's wait predicate cannot miss it between checking and
            // sleeping.
            m_bExit = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    void Add(std::shared_ptr<void> object) {
        {
            std::lock_guard lock(m_mutex);
            m_pending.push_back(std::move(object));
        }
        m_wake.notify_one();
    }

private:
    void Run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_bExit || !m_pending.empty(); });
            // Returns only when nothing is pending, so an exit request still lets every queued
            // object be freed first.
            if (m_pending.empty()) return;
            std::deque<std::shared_ptr<void>> batch;
            batch.swap(m_pending);
            // The batch is destroyed with the lock released, so callers of Add never wait on a
            // slow destructor.
            lock.unlock();
            batch.clear();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<void>> m_pending;
    bool m_bExit = false;
    std::thread m_thread;  // last, so that it starts after the members it uses
};

}  // namespace

void ReleaseLater(std::shared_ptr<void> object) {
    // Constructed on the first call, which starts the thread; destroyed at program exit, where its
    // destructor drains the queue and joins.
    static Releaser releaser;
    releaser.Add(std::move(object));
}
