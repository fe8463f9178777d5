// The per-connection watch and the watchdog thread that breaks silent links.
#include "platform/odbc/LinkWatch.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/odbc/ThreadWait.h"

namespace db {

namespace {

using Clock = std::chrono::steady_clock;

// Past the time-out, the driver has sent its cancel; a server that stays
// silent as long again as a cancel may take is not coming back.
constexpr auto kTimeOutSilence =
    std::chrono::duration_cast<std::chrono::milliseconds>(kStatementTimeOut + kCancelWait);
constexpr std::chrono::milliseconds kWatchInterval{50};
// How long a cancel holds arrivals for a thread busy with what it has read
// to come back to the socket; the stopping thread asks again after that.
constexpr std::chrono::milliseconds kCancelHold{100};
constexpr std::chrono::milliseconds kCancelLook{1};

// Every live watch. Never destroyed: connections owned by static objects may
// close after any other static is gone; the thread ends with the process.
class Watchdog {
public:
    static Watchdog& instance() {
        static Watchdog* const watchdog = new Watchdog;
        return *watchdog;
    }

    void add(LinkWatch* watch) {
        const std::lock_guard lock(m_mutex);
        m_watches.push_back(watch);
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
    }

    // Once this returns, the watchdog no longer touches the watch.
    void remove(LinkWatch* watch) {
        const std::lock_guard lock(m_mutex);
        m_watches.erase(std::remove(m_watches.begin(), m_watches.end(), watch), m_watches.end());
    }

private:
    [[noreturn]] void run() {
        for (;;) {
            std::this_thread::sleep_for(kWatchInterval);
            const std::lock_guard lock(m_mutex);
            const auto now = Clock::now();
            for (LinkWatch* watch : m_watches) watch->breakIfSilent(now);
        }
    }

    std::mutex m_mutex;
    std::vector<LinkWatch*> m_watches;
    std::thread m_thread;
};

}  // namespace

std::shared_ptr<LinkWatch> LinkWatch::create() {
    std::shared_ptr<LinkWatch> watch(new LinkWatch);
    Watchdog::instance().add(watch.get());
    return watch;
}

LinkWatch::~LinkWatch() { Watchdog::instance().remove(this); }

void LinkWatch::addLink(std::unique_ptr<ConnectionLink> link) {
    const std::lock_guard lock(m_mutex);
    m_links.push_back(std::move(link));
}

void LinkWatch::keepOnly(const ConnectionLink* kept) noexcept {
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_links, [&](const auto& link) {
        if (link.get() == kept) return false;
        // The driver's socket may live on (a pooled connection), and a hold
        // left on it would keep its next statement waiting out its time-out.
        if (m_arrivalsHeld) link->releaseArrivals();
        return true;
    });
    m_broken = Broken::No;
}

void LinkWatch::dropLink() noexcept { keepOnly(nullptr); }

void LinkWatch::openStarted() noexcept {
    const std::lock_guard lock(m_mutex);
    m_opening = true;
}

void LinkWatch::openEnded() noexcept {
    const std::lock_guard lock(m_mutex);
    m_opening = false;
}

LinkWatch::Waiting::Waiting(LinkWatch& watch) : m_watch(watch) {
    std::unique_lock lock(m_watch.m_mutex);
    m_watch.m_cancelRan.wait(lock, [this] { return !m_watch.m_cancelling; });
    if (m_watch.m_waiters.empty()) m_watch.m_waitingSince = Clock::now();
    m_watch.m_waiters.push_back(currentThreadId());
}

LinkWatch::Waiting::~Waiting() {
    const std::lock_guard lock(m_watch.m_mutex);
    auto& waiters = m_watch.m_waiters;
    waiters.erase(std::find(waiters.begin(), waiters.end(), currentThreadId()));
}

void LinkWatch::cancelRequested() {
    const std::lock_guard lock(m_mutex);
    if (m_cancelledAt) return;
    m_cancelledAt = Clock::now();
    if (m_opening)
        for (const auto& link : m_links) link->shutDown();
}

bool LinkWatch::cancelWasRequested() const {
    const std::lock_guard lock(m_mutex);
    return m_cancelledAt.has_value();
}

bool LinkWatch::cancelWhenSafe(const std::function<void()>& cancel) {
    std::unique_lock lock(m_mutex);
    // A broken link takes no cancel, and the calls on it fail on their own.
    if (m_broken != Broken::No) return true;
    if (m_waiters.empty()) {
        // The driver then cancels on this thread, holding the statement.
        m_cancelling = true;
        lock.unlock();
        cancel();
        lock.lock();
        m_cancelling = false;
        m_cancelRan.notify_all();
        return true;
    }
    setArrivalsHeld(true);
    bool waiting = aWaiterWaitsOnTheSocket();
    for (auto looked = kCancelLook; !waiting && looked <= kCancelHold; looked += kCancelLook) {
        lock.unlock();
        std::this_thread::sleep_for(kCancelLook);
        lock.lock();
        // With no call under way the next try cancels alone; a link broken
        // meanwhile has woken the waiter, which a cancel would now strand.
        if (m_waiters.empty() || m_broken != Broken::No) break;
        waiting = aWaiterWaitsOnTheSocket();
    }
    if (waiting) {
        // The driver only wakes the waiting thread here, which sends the
        // cancel; the watchdog leaves the link alone until it has.
        m_sendingCancel = true;
        lock.unlock();
        cancel();
        lock.lock();
        m_sendingCancel = false;
    }
    setArrivalsHeld(false);
    return waiting || m_broken != Broken::No;
}

bool LinkWatch::aWaiterWaitsOnTheSocket() const {
    // Within a Waiting, poll() is only ever the driver's wait on the socket.
    return std::any_of(m_waiters.begin(), m_waiters.end(), blockedInPoll);
}

void LinkWatch::setArrivalsHeld(bool held) noexcept {
    m_arrivalsHeld = held;
    for (const auto& link : m_links) held ? link->holdArrivals() : link->releaseArrivals();
}

std::chrono::milliseconds LinkWatch::silentFor() const {
    const std::lock_guard lock(m_mutex);
    return silentForLocked();
}

std::chrono::milliseconds LinkWatch::silentForLocked() const {
    if (m_links.empty()) return std::chrono::milliseconds(0);
    auto silent = std::chrono::milliseconds::max();
    for (const auto& link : m_links) silent = std::min(silent, link->silentFor());
    return silent;
}

LinkWatch::Broken LinkWatch::broken() const {
    const std::lock_guard lock(m_mutex);
    return m_broken;
}

void LinkWatch::breakIfSilent(Clock::time_point now) {
    const std::lock_guard lock(m_mutex);
    if (m_links.empty() || m_broken != Broken::No || m_sendingCancel) return;
    const auto silent = silentForLocked();
    // A call still under way a second after the cancel was asked for has a
    // server that is silent, or that keeps sending without acknowledging:
    // what still arrives must not keep the stop waiting.
    const bool inACall = !m_waiters.empty() || m_cancelling;
    if (m_cancelledAt && now - *m_cancelledAt >= kCancelWait &&
        (inACall || silent >= kCancelWait)) {
        m_broken = Broken::AfterCancel;
    } else if (!m_waiters.empty() && now - m_waitingSince >= kTimeOutSilence &&
               silent >= kTimeOutSilence) {
        m_broken = Broken::AfterTimeOut;
    } else {
        return;
    }
    for (const auto& link : m_links) link->shutDown();
}

}  // namespace db
