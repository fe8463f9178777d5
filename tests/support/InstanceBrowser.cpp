// A stand-in SQL Server Browser (see InstanceBrowser.h).
#include "support/InstanceBrowser.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace testsupport {

InstanceBrowser::InstanceBrowser(std::optional<std::string> settings,
                                 std::chrono::milliseconds delay)
    : m_settings(std::move(settings)), m_delay(delay) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(m_wakeFds, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(m_fd);
        throw std::system_error(error, std::generic_category(), "UDP on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread(&InstanceBrowser::serve, this);
}

InstanceBrowser::~InstanceBrowser() {
    const char wake = 0;
    while (::write(m_wakeFds[1], &wake, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
    ::close(m_fd);
    ::close(m_wakeFds[0]);
    ::close(m_wakeFds[1]);
}

std::string InstanceBrowser::settingsFor(const std::string& instance, int port) {
    return "ServerName;KORVANE;InstanceName;" + instance +
           ";IsClustered;No;Version;15.0.2000.5;tcp;" + std::to_string(port) + ";;";
}

void InstanceBrowser::serve() {
    while (true) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFds[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        char request[512];
        sockaddr_storage client{};
        socklen_t length = sizeof client;
        const ssize_t got = ::recvfrom(m_fd, request, sizeof request, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&client), &length);
        if (got <= 0 || request[0] != 0x04) continue;
        ++m_requests;
        if (!m_settings) continue;
        std::this_thread::sleep_for(m_delay);
        std::string answer = {0x05, static_cast<char>(m_settings->size() & 0xFF),
                              static_cast<char>(m_settings->size() >> 8)};
        answer += *m_settings;
        (void)::sendto(m_fd, answer.data(), answer.size(), 0,
                       reinterpret_cast<const sockaddr*>(&client), length);
    }
}

}  // namespace testsupport
