// Spotting the socket of a connection's open.
#include "platform/odbc/LinkSpotter.h"

#include <fcntl.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace db {

namespace {

// The socket behind our own descriptor, 0 for none.
ino_t socketInode(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return 0;
    return status.st_ino;
}

// Whether the driver's descriptor `fd` still names socket `inode`. Asked of
// /proc, not of the descriptor: the number may be another thread's by now.
bool stillHolds(int fd, ino_t inode) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    char target[64] = {};
    if (readlink(path, target, sizeof target - 1) < 0) return false;
    unsigned long found = 0;
    return std::sscanf(target, "socket:[%lu]", &found) == 1 && found == inode;
}

// A descriptor of our own for the socket `inode` that the driver holds at
// `fd`; -1 when the number names something else by now.
int ownDescriptor(int fd, ino_t inode) {
    if (!stillHolds(fd, inode)) return -1;
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return -1;
    if (socketInode(own) != inode) {
        close(own);
        return -1;
    }
    return own;
}

// The socket each of the driver's live connections was made with, by the
// driver's handle: a pooled connection is handed out again without a new
// socket. An entry goes once its descriptor no longer holds that socket, so
// the map never outgrows the driver's open connections.
class DriverSockets {
public:
    struct Made {
        int fd;
        ino_t inode;
    };

    void remember(SQLHDBC driver, Made made) {
        const std::lock_guard lock(m_mutex);
        forgetClosed();
        m_made[driver] = made;
    }

    // A descriptor of our own for the socket a pooled connection was made
    // with; -1 when unknown or gone.
    int reopen(SQLHDBC driver) {
        const std::lock_guard lock(m_mutex);
        forgetClosed();
        const auto at = m_made.find(driver);
        return at == m_made.end() ? -1 : ownDescriptor(at->second.fd, at->second.inode);
    }

    std::size_t size() const {
        const std::lock_guard lock(m_mutex);
        return m_made.size();
    }

private:
    void forgetClosed() {
        std::erase_if(m_made, [](const auto& entry) {
            return !stillHolds(entry.second.fd, entry.second.inode);
        });
    }

    mutable std::mutex m_mutex;
    std::map<SQLHDBC, Made> m_made;
};

DriverSockets& driverSockets() {
    static DriverSockets* const sockets = new DriverSockets;  // outlives static connections
    return *sockets;
}

SQLHDBC driverHandle(SQLHDBC dbc) {
    SQLHDBC driver = nullptr;
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_HDBC, &driver, sizeof driver, nullptr)))
        return nullptr;
    return driver;
}

}  // namespace

LinkSpotter::LinkSpotter(LinkWatch& watch) : m_watch(watch), m_observing(*this) {
    m_watch.openStarted();
}

LinkSpotter::~LinkSpotter() { m_watch.openEnded(); }

void LinkSpotter::socketConnecting(int fd) noexcept {
    // Taken while the driver's call is under way on this thread: the number
    // is the driver's socket, and our own descriptor keeps naming it.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return;
    try {
        m_connected.reserve(m_connected.size() + 1);
        auto link = std::make_unique<ConnectionLink>(own);
        const Connected connected{fd, socketInode(own), link.get()};
        m_watch.addLink(std::move(link));
        m_connected.push_back(connected);  // reserved: cannot throw
    } catch (...) {
        // Without memory the open goes without this link; a stop then has
        // only the cancel.
    }
}

bool LinkSpotter::abandoned() const noexcept { return m_watch.cancelWasRequested(); }

void LinkSpotter::lookupFailed(int code, int error) noexcept {
    m_lookupFailure = LookupFailure{code, error};
}

const LinkSpotter::Connected* LinkSpotter::keptSocket() const {
    // A server of TDS speaks only when spoken to, and the driver speaks on
    // one socket at a time: sockets it gave up on (a refused address, a
    // slower one of several tried at once) never heard from the server. A
    // connection it was routed away from did, before the one it kept.
    for (auto socket = m_connected.rbegin(); socket != m_connected.rend(); ++socket)
        if (socket->link->hasReceived()) return &*socket;
    return nullptr;
}

void LinkSpotter::finish(SQLHDBC dbc) {
    const SQLHDBC driver = driverHandle(dbc);
    if (!m_connected.empty()) {
        const Connected* kept = keptSocket();
        m_watch.keepOnly(kept ? kept->link : nullptr);
        if (kept && driver) driverSockets().remember(driver, {kept->driverFd, kept->inode});
        return;
    }
    // Handed out again from the pool.
    if (const int own = driver ? driverSockets().reopen(driver) : -1; own >= 0) {
        auto link = std::make_unique<ConnectionLink>(own);
        const ConnectionLink* kept = link.get();
        m_watch.addLink(std::move(link));
        m_watch.keepOnly(kept);
    }
}

std::size_t LinkSpotter::driverConnectionsKnown() { return driverSockets().size(); }

}  // namespace db
