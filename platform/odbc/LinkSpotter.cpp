// Spotting the socket of a connection's open.
#include "platform/odbc/LinkSpotter.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <semaphore>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace db {

namespace {

std::binary_semaphore& openGate() {
    static std::binary_semaphore gate{1};
    return gate;
}

// Calls visit(inode, descriptor) for each socket behind this process's
// descriptors, read from /proc: the descriptors themselves belong to other
// threads and may be closed and reused meanwhile.
template <class Visit>
void forEachSocket(Visit visit) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        char target[64] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(path.c_str(), target, sizeof target - 1) < 0) continue;
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1)
            visit(static_cast<ino_t>(inode), std::atoi(entry->d_name));
    }
    closedir(dir);
}

std::map<ino_t, int> socketDescriptors() {
    std::map<ino_t, int> sockets;
    forEachSocket([&](ino_t inode, int fd) { sockets.emplace(inode, fd); });
    return sockets;
}

int descriptorsOf(ino_t wanted) {
    int count = 0;
    forEachSocket([&](ino_t inode, int) { count += inode == wanted ? 1 : 0; });
    return count;
}

// A descriptor of our own for the socket `inode` seen at `fd`; -1 when the
// number names something else by now.
int ownDescriptor(int fd, ino_t inode) {
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return -1;
    struct stat status {};
    if (fstat(own, &status) != 0 || status.st_ino != inode || !S_ISSOCK(status.st_mode)) {
        close(own);
        return -1;
    }
    return own;
}

unsigned localPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

// The local ports that this process's servers listen on: a socket of this
// process on one of them was accepted, not opened. Asked of descriptors of
// our own; reading /proc/net/tcp instead takes milliseconds.
std::set<unsigned> listeningPorts(const std::map<ino_t, int>& sockets) {
    std::set<unsigned> ports;
    for (const auto& [inode, fd] : sockets) {
        const int own = ownDescriptor(fd, inode);
        if (own < 0) continue;
        int listening = 0;
        socklen_t length = sizeof listening;
        if (getsockopt(own, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening)
            ports.insert(localPort(own));
        close(own);
    }
    return ports;
}

bool isOpenedTcp(int fd, const std::set<unsigned>& listening) {
    int protocol = 0;
    socklen_t length = sizeof protocol;
    return getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 &&
           protocol == IPPROTO_TCP && !listening.count(localPort(fd));
}

// The socket of each of the driver's connections, by the driver's handle,
// as found when it was made: a pooled connection is handed out again without
// a new socket.
std::mutex s_driverSocketsMutex;
std::map<SQLHDBC, ino_t> s_driverSockets;

SQLHDBC driverHandle(SQLHDBC dbc) {
    SQLHDBC driver = nullptr;
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_HDBC, &driver, sizeof driver, nullptr)))
        return nullptr;
    return driver;
}

}  // namespace

LinkSpotter::LinkSpotter(LinkWatch& watch) : m_watch(watch) {
    while (!openGate().try_acquire_for(kLookInterval * 10))
        if (m_watch.cancelWasRequested()) return;
    m_gateHeld = true;
    try {
        const std::map<ino_t, int> sockets = socketDescriptors();
        for (const auto& [inode, fd] : sockets) m_before.insert(inode);
        m_listeningPorts = listeningPorts(sockets);
    } catch (...) {
        // Nothing to tell the new sockets by: this open goes without a link.
        letNextOpenGo();
        return;
    }
    try {
        m_looker = std::thread([this] { lookUntilFound(); });
    } catch (const std::system_error&) {
        // No early look: the socket is found, if at all, once the open is done.
    }
}

LinkSpotter::~LinkSpotter() {
    stopLooking();
    letNextOpenGo();
}

void LinkSpotter::stopLooking() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_looker.joinable()) m_looker.join();
}

void LinkSpotter::letNextOpenGo() {
    if (m_gateHeld.exchange(false)) openGate().release();
}

LinkSpotter::Found LinkSpotter::soleNewSocket() const {
    Found sole;
    for (const auto& [inode, fd] : socketDescriptors()) {
        if (m_before.count(inode)) continue;
        const int own = ownDescriptor(fd, inode);
        if (own < 0) continue;
        // Asked of our own descriptor: the driver's may be gone by now.
        if (!isOpenedTcp(own, m_listeningPorts)) {
            close(own);
            continue;
        }
        Found candidate{std::make_unique<ConnectionLink>(own), inode};
        if (sole.link) return {};  // not ours alone: no guessing
        sole = std::move(candidate);
    }
    return sole;
}

void LinkSpotter::lookUntilFound() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        lock.unlock();
        Found found = soleNewSocket();
        lock.lock();
        if (found.link) {
            m_found = found.inode;
            m_watch.setLink(std::move(found.link));
            letNextOpenGo();
            return;
        }
        m_wake.wait_for(lock, kLookInterval, [this] { return m_stop; });
    }
}

void LinkSpotter::finish(SQLHDBC dbc) {
    stopLooking();
    ino_t inode = m_found;
    // The driver may have tried several addresses, each on a socket of its
    // own, and kept another than the first.
    if (inode != 0 && descriptorsOf(inode) < 2) {
        inode = 0;
        m_watch.setLink(nullptr);
    }
    if (inode == 0 && m_gateHeld) {
        Found found = soleNewSocket();
        inode = found.inode;
        if (found.link) m_watch.setLink(std::move(found.link));
    }
    const SQLHDBC driver = driverHandle(dbc);
    const std::lock_guard lock(s_driverSocketsMutex);
    if (inode == 0 && m_gateHeld && driver && s_driverSockets.count(driver)) {
        // Reused from the pool: the socket it was made with, if it is still open.
        const ino_t pooled = s_driverSockets[driver];
        const std::map<ino_t, int> sockets = socketDescriptors();
        if (const auto at = sockets.find(pooled); at != sockets.end()) {
            if (const int own = ownDescriptor(at->second, pooled); own >= 0) {
                inode = pooled;
                m_watch.setLink(std::make_unique<ConnectionLink>(own));
            }
        }
    }
    if (inode != 0 && driver) s_driverSockets[driver] = inode;
    letNextOpenGo();
}

}  // namespace db
