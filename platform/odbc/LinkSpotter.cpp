// Spotting the socket of a connection's open.
#include "platform/odbc/LinkSpotter.h"

#include <fcntl.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

namespace db {

namespace {

// The socket behind `fd` now, 0 for none.
ino_t socketInode(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return 0;
    return status.st_ino;
}

// A descriptor of our own for the socket `inode` that the driver holds at
// `fd`; -1 when the number names something else by now.
int ownDescriptor(int fd, ino_t inode) {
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
            return socketInode(entry.second.fd) != entry.second.inode;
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

LinkSpotter::LinkSpotter(LinkWatch& watch) : m_watch(watch), m_observing(*this) {}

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

bool LinkSpotter::lookupAbandoned() const noexcept { return m_watch.cancelWasRequested(); }

void LinkSpotter::lookupFailed() noexcept { m_lookupFailed = true; }

const LinkSpotter::Connected* LinkSpotter::keptSocket() const {
    // The driver closed the sockets it did not keep before the open returned;
    // a number reused since by another thread names another socket.
    const Connected* kept = nullptr;
    for (const Connected& socket : m_connected) {
        if (socketInode(socket.driverFd) != socket.inode) continue;
        if (kept) return nullptr;  // not one alone: no guessing
        kept = &socket;
    }
    return kept;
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
