#include "support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace testsupport {

LoopbackSocket::LoopbackSocket(Kind kind) {
    const bool listening = kind == Kind::Listening;
    m_fd = ::socket(AF_INET, (listening ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (m_fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed port asks the kernel for a free one, which getsockname then reads back into the
    // same address.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(m_fd, 16) != 0) ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(m_wakeFds, O_CLOEXEC) != 0) {
        // errno is saved before close, which may change it.
        const int error = errno;
        ::close(m_fd);
        throw std::system_error(error, std::generic_category(), "socket on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
}

LoopbackSocket::~LoopbackSocket() {
    ::close(m_fd);
    ::close(m_wakeFds[0]);
    ::close(m_wakeFds[1]);
}

// A write cut off by a signal is retried; one byte is enough to make the read end readable.
void LoopbackSocket::wake() {
    const char wake = 0;
    while (::write(m_wakeFds[1], &wake, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace testsupport
