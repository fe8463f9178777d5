// A stand-in SQL Server Browser (see InstanceBrowser.h).
#include "support/InstanceBrowser.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace testsupport {

// m_thread is declared last, so the socket and settings are ready before serve starts.
InstanceBrowser::InstanceBrowser(std::optional<std::string> settings,
                                 std::chrono::milliseconds delay)
    : m_settings(std::move(settings)), m_delay(delay) {
    m_thread = std::thread(&InstanceBrowser::serve, this);
}

// The wake must come before the join: it makes serve's poll return so the thread can end.
InstanceBrowser::~InstanceBrowser() {
    m_socket.wake();
    m_thread.join();
}

// For example ("X", 1500) gives a text containing "InstanceName;X;" and ending in "tcp;1500;;".
std::string InstanceBrowser::settingsFor(const std::string& instance, int port) {
    return "ServerName;KORVANE;InstanceName;" + instance +
           ";IsClustered;No;Version;15.0.2000.5;tcp;" + std::to_string(port) + ";;";
}

// Blocks in poll on the socket and the wake pipe; an interrupted poll is retried, and any other
// poll error or a wake ends the thread.
void InstanceBrowser::serve() {
    while (true) {
        pollfd fds[2] = {{m_socket.fd(), POLLIN, 0}, {m_socket.wakeFd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake is checked first, so a request still pending at shutdown gets no answer.
        if (fds[1].revents != 0) return;
        char request[512];
        sockaddr_storage client{};
        socklen_t length = sizeof client;
        const ssize_t got = ::recvfrom(m_socket.fd(), request, sizeof request, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&client), &length);
        // Requests are counted even when the browser never answers, so a test can see that one was
        // sent.
        if (got <= 0 || request[0] != 0x04) continue;
        ++m_requests;
        if (!m_settings) continue;
        // Requests are served one at a time, so a second request also waits behind the first one's
        // delay.
        std::this_thread::sleep_for(m_delay);
        // The answer is a 0x05 byte, then the text's length low byte first, then the text: a
        // 300-byte text gives 0x2C then 0x01.
        std::string answer = {0x05, static_cast<char>(m_settings->size() & 0xFF),
                              static_cast<char>(m_settings->size() >> 8)};
        answer += *m_settings;
        (void)::sendto(m_socket.fd(), answer.data(), answer.size(), 0,
                       reinterpret_cast<const sockaddr*>(&client), length);
    }
}

}  // namespace testsupport
