// Finding and breaking a worker's database link.
#include "workers/WorkerLink.h"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

// Everything here reads /proc rather than the descriptors themselves: the
// other threads' descriptors may be closed and reused meanwhile.

// The inode of the socket behind a descriptor of this process; 0 for none.
ino_t SocketInode(const std::string& fd) {
    char target[64] = {};
    const std::string path = "/proc/self/fd/" + fd;
    if (readlink(path.c_str(), target, sizeof target - 1) < 0) return 0;
    unsigned long inode = 0;
    return std::sscanf(target, "socket:[%lu]", &inode) == 1 ? static_cast<ino_t>(inode) : 0;
}

// The inodes of this process's network's TCP sockets (the driver keeps
// local sockets of its own besides).
std::set<ino_t> TcpSocketInodes() {
    std::set<ino_t> inodes;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column titles
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string field;
            for (int i = 0; i < 10 && fields >> field; ++i) {
            }
            if (fields) inodes.insert(static_cast<ino_t>(std::stoul(field)));
        }
    }
    return inodes;
}

// This process's TCP sockets: descriptor by inode.
std::map<ino_t, int> OpenSockets() {
    std::map<ino_t, int> sockets;
    const std::set<ino_t> tcp = TcpSocketInodes();
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return sockets;
    while (const dirent* entry = readdir(dir)) {
        const ino_t inode = SocketInode(entry->d_name);
        if (inode != 0 && tcp.count(inode)) sockets.emplace(inode, std::atoi(entry->d_name));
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
    // The connection may have been reopened since; then the descriptor no
    // longer names the socket that was found.
    return m_fd >= 0 && SocketInode(std::to_string(m_fd)) == m_inode;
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
