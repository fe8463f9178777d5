// What other threads may do to a connection while its own thread waits in
// the driver. FreeTDS honours a cancel, and its own statement time-out, only
// once the server acknowledges the cancel, and waits a whole time-out more
// for that; a server that went silent never acknowledges. So a process-wide
// watchdog breaks the link of a connection:
// - when a call is still under way about a second after a cancel was asked
//   for, whatever arrives meanwhile (a healthy server acknowledges within
//   milliseconds, and the statement ends the normal way; one that trickles
//   its answer would hold the call for as long as it sends);
// - when its server stays silent about a second past the statement
//   time-out, when the driver has sent its own cancel.
// The statement then fails at once, and the failure reads as the cancel or
// time-out it stands for, not as a server that went away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/odbc/ConnectionLink.h"

namespace db {

// The driver's statement time-out.
inline constexpr std::chrono::seconds kStatementTimeOut{30};
// How long a call may go on after a cancel was asked for before its link is
// broken.
inline constexpr std::chrono::milliseconds kCancelWait{1000};

class LinkWatch {
public:
    enum class Broken { No, AfterCancel, AfterTimeOut };

    // Watched from construction until destruction.
    static std::shared_ptr<LinkWatch> create();
    ~LinkWatch();
    LinkWatch(const LinkWatch&) = delete;
    LinkWatch& operator=(const LinkWatch&) = delete;

    // By the connection. While it opens, each socket its thread connects is
    // one more link (a driver may try several addresses at once); once open,
    // only the socket the driver kept stays (null: none is known). At close,
    // none.
    void addLink(std::unique_ptr<ConnectionLink> link);
    void keepOnly(const ConnectionLink* kept) noexcept;
    void dropLink() noexcept;
    // Around the open: an open has no statement to cancel, so a stop asked
    // for meanwhile shuts its links at once.
    void openStarted() noexcept;
    void openEnded() noexcept;

    // Held by the connection's threads around every call that waits on the
    // server; taking it waits while a cancel runs with no call under way.
    class Waiting {
    public:
        explicit Waiting(LinkWatch& watch);
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        LinkWatch& m_watch;
    };

    // From the stopping thread, when a stop is asked for.
    void cancelRequested();
    bool cancelWasRequested() const;
    // Runs `cancel`, the driver's cancel of the statement under way, from
    // the stopping thread at a moment when it cannot strand the connection's
    // thread, and tells whether it ran. FreeTDS sends such a cancel through
    // the connection's thread while that thread waits on the socket; at any
    // other moment of a call the cancelling thread takes the socket to send
    // it, and the connection's thread, asking for its next packet meanwhile,
    // waits for a hand-over that never comes, for the whole time-out. So it
    // runs while one of the connection's threads is found waiting on the
    // socket, with arrivals held so that it stays waiting; or while none is
    // in a call, keeping calls from starting until it has run.
    bool cancelWhenSafe(const std::function<void()>& cancel);
    // How long nothing has arrived on any link; zero without one.
    std::chrono::milliseconds silentFor() const;
    // Why the watchdog broke the link since it was set, if it did; until the
    // link is dropped.
    Broken broken() const;

    // For the watchdog.
    void breakIfSilent(std::chrono::steady_clock::time_point now);

private:
    LinkWatch() = default;

    mutable std::mutex m_mutex;
    std::chrono::milliseconds silentForLocked() const;
    bool aWaiterWaitsOnTheSocket() const;
    void setArrivalsHeld(bool held) noexcept;

    std::vector<std::unique_ptr<ConnectionLink>> m_links;
    bool m_opening = false;
    std::vector<pid_t> m_waiters;  // each thread once per Waiting it holds
    bool m_cancelling = false;     // calls wait while the cancel runs alone
    bool m_sendingCancel = false;  // through a waiting thread
    bool m_arrivalsHeld = false;
    std::condition_variable m_cancelRan;
    std::chrono::steady_clock::time_point m_waitingSince;
    std::optional<std::chrono::steady_clock::time_point> m_cancelledAt;
    Broken m_broken = Broken::No;
};

}  // namespace db
