// The socket of a worker's own database connection, so that a stop can break
// a link whose server went silent: the driver honours a cancel only once the
// server acknowledges it, and a silent server never does, which would hold
// the stop for the whole statement time-out.
//
// The driver does not tell its socket, so the link is the one socket that
// appeared while the worker connected; when none or several did (another
// thread connected at the same moment), there is no link to break.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <set>

class TWorkerLink {
public:
    // On the worker's thread, around the opening of its connection.
    void BeginConnect();
    void EndConnect();
    // On the worker's thread, before its connection closes.
    void Forget();
    // From the stopping thread: shuts the socket down, when it is still the
    // one found, so every wait on it ends at once.
    void Break();
    // From the stopping thread: how long nothing has arrived on the link;
    // zero when there is no link to look at.
    std::chrono::milliseconds SilentFor();

private:
    bool StillFound() const;  // under m_mutex

    std::mutex m_mutex;
    std::set<ino_t> m_before;
    int m_fd = -1;
    ino_t m_inode = 0;
};
