// Our own descriptor of a connection's TCP socket.
#include "platform/odbc/ConnectionLink.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace db {

ConnectionLink::~ConnectionLink() { ::close(m_fd); }

std::chrono::milliseconds ConnectionLink::silentFor() const {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(info.tcpi_last_data_recv);
}

void ConnectionLink::shutDown() const noexcept { ::shutdown(m_fd, SHUT_RDWR); }

}  // namespace db
