// A listener that accepts and answers little or nothing (see SilentServer.h).
#include "support/SilentServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

namespace testsupport {

namespace {

// A header is 8 bytes; bytes 2 and 3 hold the packet's whole length, big-endian.
constexpr std::size_t kHeaderSize = 8;
constexpr unsigned char kPrelogin = 0x12;
constexpr unsigned char kLogin7 = 0x10;
constexpr unsigned char kSqlBatch = 0x01;
// How far a trickle may fall behind its pace and catch up at once.
constexpr std::chrono::milliseconds kMostBehind{50};

// A PRELOGIN answer of a server that does not encrypt: a client then sends
// its LOGIN7 as it is, and it can be told by its packet type.
constexpr unsigned char kPreloginAnswer[] = {
    0x04, 0x01, 0x00, 0x1A, 0x00, 0x00, 0x01, 0x00,  // header: reply, last packet, 26 bytes
    0x00, 0x00, 0x0B, 0x00, 0x06,                    // VERSION at 11, 6 bytes
    0x01, 0x00, 0x11, 0x00, 0x01,                    // ENCRYPTION at 17, 1 byte
    0xFF,                                            // end of the options
    0x0F, 0x00, 0x07, 0xD0, 0x00, 0x00,              // 15.0.2000
    0x02};                                           // encryption not supported

// As a request's text carries it.
std::string utf16(std::string_view ascii) {
    // Each ASCII character followed by a zero byte, so "ab" becomes 'a', 0, 'b', 0.
    std::string text;
    for (const char c : ascii) text += {c, '\0'};
    return text;
}

// Loops until every byte is out, since send may take only part; MSG_NOSIGNAL turns a closed peer
// into an error rather than SIGPIPE.
bool sendAll(int fd, const char* data, ssize_t length) {
    while (length > 0) {
        const ssize_t sent = ::send(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        length -= sent;
    }
    return true;
}

int connectToLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

SilentServer::SilentServer(std::optional<PreloginAnswer> answer)
    : SilentServer(answer, 0, std::nullopt) {}

SilentServer::SilentServer(int upstreamPort, Trickle trickle)
    : SilentServer(std::nullopt, upstreamPort, std::move(trickle)) {}

SilentServer::SilentServer(std::optional<PreloginAnswer> answer, int upstreamPort,
                           std::optional<Trickle> trickle)
    : m_answer(answer), m_upstreamPort(upstreamPort), m_trickle(std::move(trickle)) {
    // The thread starts only here, after every member it reads has its value.
    m_thread = std::thread(&SilentServer::serve, this);
}

// The thread is woken and joined before any descriptor is closed, so serve no longer polls them
// when they go.
SilentServer::~SilentServer() {
    m_socket.wake();
    m_thread.join();
    for (const Client& client : m_clients) {
        ::close(client.fd);
        if (client.relayed.fd >= 0) ::close(client.relayed.fd);
    }
}

// Counts every connection accepted so far, closed ones included.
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

std::vector<SilentServer::Packet> SilentServer::packetsReceived() const {
    std::lock_guard lock(m_mutex);
    return m_packets;
}

// shutdown rather than close: the descriptors stay in m_clients, serve sees the end on its next
// poll, and the destructor closes them.
void SilentServer::hangUp() {
    std::lock_guard lock(m_mutex);
    for (const Client& client : m_clients) {
        ::shutdown(client.fd, SHUT_RDWR);
        if (client.relayed.fd >= 0) ::shutdown(client.relayed.fd, SHUT_RDWR);
    }
}

void SilentServer::serve() {
    while (true) {
        // Slot 0 is the wake pipe and slot 1 the listener; each client then adds two slots, its
        // own socket and its relayed one, so slot i belongs to client (i - 2) / 2. A -1 slot is
        // ignored by poll.
        std::vector<pollfd> fds = {{m_socket.wakeFd(), POLLIN, 0}, {m_socket.fd(), POLLIN, 0}};
        int timeout = -1;
        {
            std::lock_guard lock(m_mutex);
            for (const Client& client : m_clients) {
                // POLLOUT is asked only when unsent answer bytes may go at full speed; paced bytes
                // are driven by the poll timeout instead, so a writable socket does not wake poll
                // again and again.
                const bool flowing = !client.relayed.unsent.empty() && !pacedNow(client);
                fds.push_back({client.closed ? -1 : client.fd,
                               static_cast<short>(flowing ? POLLIN | POLLOUT : POLLIN), 0});
                const bool answering = !client.closed && !client.relayed.ended;
                fds.push_back({answering ? client.relayed.fd : -1, POLLIN, 0});
            }
            timeout = pollTimeout();
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        // accept may append a client after fds was built; the loop below covers only the clients
        // in fds, and since clients are only appended the index mapping still holds.
        if (fds[1].revents != 0) accept();
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 2; i + 1 < fds.size(); i += 2) {
            Client& client = m_clients[(i - 2) / 2];
            // Writable alone is no reason to read; POLLHUP or POLLERR still leads to recv, which
            // reports the end or the error.
            if ((fds[i].revents & ~POLLOUT) != 0) receive(client);
            if (fds[i + 1].revents != 0) receiveAnswer(client);
        }
        // Sends fall due by time, so every client is given its chance each round, whether or not
        // it had events.
        for (Client& client : m_clients) {
            answer(client);
            relayAnswer(client);
        }
    }
}

void SilentServer::accept() {
    const int fd = ::accept4(m_socket.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    Client client;
    client.fd = fd;
    // A relayed client is connected upstream right away; if that fails the accepted connection is
    // closed and never counted.
    if (m_trickle) {
        client.relayed.fd = connectToLoopback(m_upstreamPort);
        if (client.relayed.fd < 0) {
            ::close(fd);
            return;
        }
    }
    std::lock_guard lock(m_mutex);
    m_clients.push_back(std::move(client));
}

// The client's own descriptor stays open until the destructor; closed only drops it from polling,
// and shutting the relayed socket lets the upstream server see the end.
void SilentServer::close(Client& client) {
    client.closed = true;
    if (client.relayed.fd >= 0) ::shutdown(client.relayed.fd, SHUT_RDWR);
}

void SilentServer::receive(Client& client) {
    char buffer[4096];
    const ssize_t got = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) {
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) close(client);
        return;
    }
    const auto now = Clock::now();
    // The raw bytes go upstream before any parsing, so the relay forwards even a packet that is
    // not yet whole.
    if (client.relayed.fd >= 0 && !sendAll(client.relayed.fd, buffer, got)) close(client);
    client.pending.append(buffer, static_cast<std::size_t>(got));
    while (client.pending.size() >= kHeaderSize) {
        const auto type = static_cast<unsigned char>(client.pending[0]);
        // A length under 8 is raised to 8, so a header claiming less still moves parsing on; a
        // header of length 0x0020 waits until 32 bytes are pending.
        const std::size_t length =
            std::max<std::size_t>(static_cast<unsigned char>(client.pending[2]) << 8 |
                                      static_cast<unsigned char>(client.pending[3]),
                                  kHeaderSize);
        if (client.pending.size() < length) break;
        // Every packet parsed from one read shares the same arrival time.
        received(client, type, std::string_view(client.pending).substr(0, length), now);
        client.pending.erase(0, length);
    }
}

void SilentServer::received(Client& client, unsigned char type, std::string_view packet,
                            Clock::time_point now) {
    m_packets.push_back({type, now});
    if (type == kLogin7) m_logins.push_back(now);
    // The PRELOGIN answer is scheduled only once per client, for a PRELOGIN arriving before any
    // answer byte went out.
    if (type == kPrelogin && m_answer && client.answered == 0 && !client.nextAnswerByte)
        client.nextAnswerByte = now + m_answer->after;
    if (!m_trickle) return;
    Answer& relayed = client.relayed;
    // Nothing of the request's answer has been read yet.
    if (type == kSqlBatch && !relayed.paceFrom &&
        packet.find(utf16(m_trickle->match)) != std::string_view::npos)
        relayed.paceFrom = relayed.received;
    if (type != kAttention || !relayed.paceFrom) return;
    switch (m_trickle->afterCancel) {
        case Trickle::AfterCancel::KeepsTrickling:
            break;
        case Trickle::AfterCancel::FullSpeedAfterThePacket:
            // The front of packetEnds is the end of the packet now being sent, since none lies
            // before sent; with none queued, full speed begins at once.
            relayed.paceUntil =
                relayed.packetEnds.empty() ? relayed.sent : relayed.packetEnds.front();
            break;
        case Trickle::AfterCancel::FullSpeed:
            relayed.paceUntil = relayed.sent;
            break;
    }
}

void SilentServer::receiveAnswer(Client& client) {
    Answer& relayed = client.relayed;
    char buffer[16384];
    const ssize_t got = ::recv(relayed.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) {
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) relayed.ended = true;
        return;
    }
    // Where each of the server's packets ends, from the length in its header.
    for (std::size_t i = 0; i < static_cast<std::size_t>(got);) {
        const std::uint64_t at = relayed.received + i;
        if (at < relayed.nextHeaderAt) {
            i += std::min<std::uint64_t>(got - i, relayed.nextHeaderAt - at);
            continue;
        }
        relayed.header.push_back(buffer[i++]);
        if (relayed.header.size() < 4) continue;
        const std::size_t length = static_cast<unsigned char>(relayed.header[2]) << 8 |
                                   static_cast<unsigned char>(relayed.header[3]);
        relayed.nextHeaderAt += std::max(length, kHeaderSize);
        relayed.packetEnds.push_back(relayed.nextHeaderAt);
        relayed.header.clear();
    }
    relayed.unsent.append(buffer, static_cast<std::size_t>(got));
    relayed.received += static_cast<std::uint64_t>(got);
}

bool SilentServer::pacedNow(const Client& client) const {
    const Answer& relayed = client.relayed;
    // Paced means sent lies in [paceFrom, paceUntil).
    return relayed.paceFrom && relayed.sent >= *relayed.paceFrom &&
           relayed.sent < relayed.paceUntil;
}

// Sends what of the server's answer is due.
void SilentServer::relayAnswer(Client& client) {
    Answer& relayed = client.relayed;
    if (client.closed || relayed.fd < 0) return;
    while (!relayed.unsent.empty()) {
        std::uint64_t count = relayed.unsent.size();
        // Paced bytes are due one per perByte: with perByte of 1 ms and nextByteAt 3 ms behind,
        // due is 4. The count is also capped at paceUntil so full speed resumes exactly there, and
        // nextByteAt moves on by the count.
        if (pacedNow(client)) {
            const auto now = Clock::now();
            const auto perByte = m_trickle->perByte;
            // No catching up after a pause of the server's own.
            relayed.nextByteAt = std::max(relayed.nextByteAt.value_or(now), now - kMostBehind);
            if (now < *relayed.nextByteAt) return;
            const auto due = static_cast<std::uint64_t>(1 + (now - *relayed.nextByteAt) / perByte);
            count = std::min({count, due, relayed.paceUntil - relayed.sent});
            *relayed.nextByteAt += perByte * static_cast<std::int64_t>(count);
        } else if (relayed.paceFrom && relayed.sent < *relayed.paceFrom) {
            // Before pacing starts, a send stops exactly at paceFrom so the first paced byte keeps
            // its pace.
            count = std::min(count, *relayed.paceFrom - relayed.sent);
        }
        const ssize_t sent =
            ::send(client.fd, relayed.unsent.data(), count, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno != EAGAIN && errno != EINTR) close(client);
            return;
        }
        relayed.unsent.erase(0, static_cast<std::size_t>(sent));
        relayed.sent += static_cast<std::uint64_t>(sent);
        // Drops the ends of packets already fully sent; an end equal to sent is kept.
        while (!relayed.packetEnds.empty() && relayed.packetEnds.front() < relayed.sent)
            relayed.packetEnds.pop_front();
    }
    // Reached only with nothing unsent, so the server's end is passed on as a half-close only
    // after its last byte.
    if (relayed.ended && !relayed.endPassedOn) {
        ::shutdown(client.fd, SHUT_WR);
        relayed.endPassedOn = true;
    }
}

// Sends what of the PRELOGIN answer is due.
void SilentServer::answer(Client& client) {
    // Sends one byte per call when betweenBytes is set, otherwise the rest at once; a failed or
    // short send stops the answer for this client.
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

// The earliest due time among PRELOGIN bytes and paced relays, or -1 to wait for events alone.
// Rounding up keeps poll from waking before a byte is due: 1.2 ms ahead gives 2, and a past time
// gives 0.
int SilentServer::pollTimeout() const {
    std::optional<Clock::time_point> next;
    const auto sooner = [&](Clock::time_point at) {
        if (!next || at < *next) next = at;
    };
    for (const Client& client : m_clients) {
        if (client.closed) continue;
        if (client.nextAnswerByte) sooner(*client.nextAnswerByte);
        if (!client.relayed.unsent.empty() && pacedNow(client))
            sooner(client.relayed.nextByteAt.value_or(Clock::now()));
    }
    if (!next) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
}

}  // namespace testsupport
