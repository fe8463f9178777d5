// A listener that resets what it accepts (see ResettingServer.h).
#include "support/ResettingServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

ResettingServer::ResettingServer() : m_thread(&ResettingServer::serve, this) {}

ResettingServer::~ResettingServer() {
    m_socket.wake();
    m_thread.join();
}

void ResettingServer::serve() {
    while (true) {
        pollfd fds[] = {{m_socket.wakeFd(), POLLIN, 0}, {m_socket.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        const int fd = ::accept4(m_socket.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A zero linger time makes the close send a reset.
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    }
}

}  // namespace testsupport
