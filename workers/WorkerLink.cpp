// Finding and breaking a worker's database link.
#include "workers/WorkerLink.h"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>

namespace {

bool IsNetworkSocket(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
           (address.ss_family == AF_INET || address.ss_family == AF_INET6);
}

// The network sockets this process holds (the driver keeps local ones of its
// own besides): descriptor by inode.
std::map<ino_t, int> OpenSockets() {
    std::map<ino_t, int> sockets;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return sockets;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        struct stat info {};
        if (*end != '\0' || fd == dirfd(dir) || fstat(static_cast<int>(fd), &info) != 0) continue;
        if (S_ISSOCK(info.st_mode) && IsNetworkSocket(static_cast<int>(fd)))
            sockets.emplace(info.st_ino, static_cast<int>(fd));
    }
    closedir(dir);
    return sockets;
}

}  // namespace

void TWorkerLink::BeginConnect() {
    std::set<ino_t> before;
    for (const auto& [inode, fd] : OpenSockets()) before.insert(inode);
    const std::lock_guard lock(m_mutex);
    m_before = std::move(before);
}

void TWorkerLink::EndConnect() {
    int found = -1;
    ino_t foundInode = 0;
    int count = 0;
    const std::map<ino_t, int> now = OpenSockets();
    const std::lock_guard lock(m_mutex);
    for (const auto& [inode, fd] : now) {
        if (m_before.count(inode)) continue;
        found = fd;
        foundInode = inode;
        ++count;
    }
    m_before.clear();
    if (count != 1) return;
    m_fd = found;
    m_inode = foundInode;
}

void TWorkerLink::Forget() {
    const std::lock_guard lock(m_mutex);
    m_fd = -1;
}

bool TWorkerLink::StillFound() const {
    struct stat info {};
    // The connection may have been reopened since; then the descriptor no
    // longer names the socket that was found.
    return m_fd >= 0 && fstat(m_fd, &info) == 0 && info.st_ino == m_inode;
}

void TWorkerLink::Break() {
    const std::lock_guard lock(m_mutex);
    if (StillFound()) shutdown(m_fd, SHUT_RDWR);
}

std::chrono::milliseconds TWorkerLink::SilentFor() {
    const std::lock_guard lock(m_mutex);
    tcp_info info{};
    socklen_t length = sizeof info;
    if (!StillFound() || getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(info.tcpi_last_data_recv);
}
