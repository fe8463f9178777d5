// Tells which TCP socket a connection's open made. The driver does not hand
// out its socket, so opens are taken one at a time in the process: the one
// new TCP socket that appears while a connection opens is that connection's
// (sockets that in-process servers accept do not count). The next open may
// start as soon as this one's socket is found, so a host that accepts but
// never answers holds the others up only until its socket exists, not for
// the whole login time-out.
//
// With the driver manager's connection pooling on (odbcinst.ini), an open may
// reuse a pooled connection and make no socket; its socket is then the one
// found when the driver's connection was first made.
#pragma once

#include <sql.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/odbc/LinkWatch.h"

namespace db {

class LinkSpotter {
public:
    // Waits until the open under way, if any, has found its socket, or until
    // a cancel is asked for on the watch (then the open must not go ahead);
    // then looks for this open's socket, and gives it to the watch as soon as
    // it appears, so that a stop can break a login that hangs.
    explicit LinkSpotter(LinkWatch& watch);
    // Lets the next open go, if finish() has not.
    ~LinkSpotter();
    LinkSpotter(const LinkSpotter&) = delete;
    LinkSpotter& operator=(const LinkSpotter&) = delete;

    // After a successful open of `dbc`: settles the watch's link, or none
    // where it cannot be told for sure.
    void finish(SQLHDBC dbc);

private:
    struct Found {
        std::unique_ptr<ConnectionLink> link;
        ino_t inode = 0;
    };
    static constexpr std::chrono::milliseconds kLookInterval{1};

    void lookUntilFound();
    void stopLooking();
    // The socket when exactly one came up since the open began.
    Found soleNewSocket() const;
    void letNextOpenGo();

    LinkWatch& m_watch;
    std::set<ino_t> m_before;
    std::set<unsigned> m_listeningPorts;
    std::atomic<bool> m_gateHeld{false};
    ino_t m_found = 0;  // written by the looking thread before it ends

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_looker;  // last: it starts after the state it uses
};

}  // namespace db
