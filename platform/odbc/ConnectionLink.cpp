// Our own descriptor of a connection's TCP socket.
#include "platform/odbc/ConnectionLink.h"

#include <linux/tcp.h>  // the whole tcp_info, with the bytes received
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

namespace db {

ConnectionLink::~ConnectionLink() { ::close(m_fd); }

namespace {

bool tcpInfo(int fd, tcp_info& info) {
    socklen_t length = sizeof info;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0;
}

}  // namespace

std::chrono::milliseconds ConnectionLink::silentFor() const {
    tcp_info info{};
    if (!tcpInfo(m_fd, info)) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(info.tcpi_last_data_recv);
}

bool ConnectionLink::hasReceived() const {
    tcp_info info{};
    return tcpInfo(m_fd, info) && info.tcpi_bytes_received > 0;
}

void ConnectionLink::shutDown() const noexcept { ::shutdown(m_fd, SHUT_RDWR); }

namespace {

// The kernel reports the socket readable once this many bytes are queued;
// it caps the value at what the buffer can take, and a change wakes the
// socket's waiters to look again.
void setReadableFrom(int fd, int bytes) noexcept {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
}

}  // namespace

void ConnectionLink::holdArrivals() const noexcept { setReadableFrom(m_fd, INT_MAX); }

void ConnectionLink::releaseArrivals() const noexcept { setReadableFrom(m_fd, 1); }

}  // namespace db
