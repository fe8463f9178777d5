// A listener that accepts and answers little or nothing (see SilentServer.h).
#include "support/SilentServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace testsupport {

namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr unsigned char kPrelogin = 0x12;
constexpr unsigned char kLogin7 = 0x10;

// A PRELOGIN answer of a server that does not encrypt: a client then sends
// its LOGIN7 as it is, and it can be told by its packet type.
constexpr unsigned char kPreloginAnswer[] = {
    0x04, 0x01, 0x00, 0x1A, 0x00, 0x00, 0x01, 0x00,  // header: reply, last packet, 26 bytes
    0x00, 0x00, 0x0B, 0x00, 0x06,                    // VERSION at 11, 6 bytes
    0x01, 0x00, 0x11, 0x00, 0x01,                    // ENCRYPTION at 17, 1 byte
    0xFF,                                            // end of the options
    0x0F, 0x00, 0x07, 0xD0, 0x00, 0x00,              // 15.0.2000
    0x02};                                           // encryption not supported

}  // namespace

SilentServer::SilentServer(std::optional<PreloginAnswer> answer) : m_answer(answer) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 16) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        ::close(m_listenFd);
        throw std::system_error(error, std::generic_category(), "listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    if (::pipe2(m_wakeFds, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(m_listenFd);
        throw std::system_error(error, std::generic_category(), "pipe");
    }
    m_thread = std::thread(&SilentServer::serve, this);
}

SilentServer::~SilentServer() {
    const char wake = 0;
    while (::write(m_wakeFds[1], &wake, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
    for (const Client& client : m_clients) ::close(client.fd);
    ::close(m_listenFd);
    ::close(m_wakeFds[0]);
    ::close(m_wakeFds[1]);
}

int SilentServer::acceptedCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_clients.size());
}

int SilentServer::closedByClients() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_clients.begin(), m_clients.end(),
                                          [](const Client& client) { return client.closed; }));
}

std::vector<SilentServer::Clock::time_point> SilentServer::loginsReceived() const {
    std::lock_guard lock(m_mutex);
    return m_logins;
}

void SilentServer::serve() {
    while (true) {
        std::vector<pollfd> fds = {{m_wakeFds[0], POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        int timeout = -1;
        {
            std::lock_guard lock(m_mutex);
            for (const Client& client : m_clients)
                fds.push_back({client.closed ? -1 : client.fd, POLLIN, 0});
            timeout = pollTimeout();
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        if (fds[1].revents != 0) accept();
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 2; i < fds.size(); ++i)
            if (fds[i].revents != 0) receive(m_clients[i - 2]);
        for (Client& client : m_clients) answer(client);
    }
}

void SilentServer::accept() {
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lock(m_mutex);
    m_clients.push_back(Client{fd, {}, std::nullopt});
}

void SilentServer::receive(Client& client) {
    char buffer[4096];
    const ssize_t got = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) {
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) client.closed = true;
        return;
    }
    const auto now = Clock::now();
    client.pending.append(buffer, static_cast<std::size_t>(got));
    while (client.pending.size() >= kHeaderSize) {
        const auto type = static_cast<unsigned char>(client.pending[0]);
        const std::size_t length = static_cast<unsigned char>(client.pending[2]) << 8 |
                                   static_cast<unsigned char>(client.pending[3]);
        if (client.pending.size() < std::max(length, kHeaderSize)) break;
        client.pending.erase(0, std::max(length, kHeaderSize));
        if (type == kLogin7) m_logins.push_back(now);
        if (type == kPrelogin && m_answer && client.answered == 0 && !client.nextAnswerByte)
            client.nextAnswerByte = now + m_answer->after;
    }
}

// Sends what of the PRELOGIN answer is due.
void SilentServer::answer(Client& client) {
    if (client.closed || !client.nextAnswerByte || Clock::now() < *client.nextAnswerByte) return;
    const bool trickled = m_answer->betweenBytes.count() > 0;
    const std::size_t count = trickled ? 1 : sizeof kPreloginAnswer - client.answered;
    if (::send(client.fd, kPreloginAnswer + client.answered, count, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(count)) {
        client.nextAnswerByte.reset();
        return;
    }
    client.answered += count;
    if (client.answered == sizeof kPreloginAnswer)
        client.nextAnswerByte.reset();
    else
        client.nextAnswerByte = Clock::now() + m_answer->betweenBytes;
}

int SilentServer::pollTimeout() const {
    std::optional<Clock::time_point> next;
    for (const Client& client : m_clients)
        if (!client.closed && client.nextAnswerByte && (!next || *client.nextAnswerByte < *next))
            next = client.nextAnswerByte;
    if (!next) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
}

}  // namespace testsupport
