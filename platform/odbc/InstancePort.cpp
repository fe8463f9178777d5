// Asking a host's SQL Server Browser for an instance's TCP port.
#include "platform/odbc/InstancePort.h"

#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

namespace db {

namespace {

using Clock = std::chrono::steady_clock;

// The first byte of every request; an answer is read only when its first byte is kServerResponse.
constexpr unsigned char kUnicastInstanceRequest = 0x04;
constexpr unsigned char kServerResponse = 0x05;
constexpr const char* kBrowserPort = "1434";
// Each poll waits at most this long, so a stop is noticed within about 10 ms.
constexpr std::chrono::milliseconds kStopCheckInterval{10};
// An answer to one instance's request holds at most 1,024 bytes of text.
constexpr std::size_t kLongestAnswer = 3 + 1024;

// One datagram socket per address of the host, connected so that an
// address where nothing listens refuses at once.
class BrowserSockets {
public:
    // Sockets that receive() dropped were closed and erased there, so none is closed twice.
    ~BrowserSockets() {
        for (const pollfd& socket : m_sockets) ::close(socket.fd);
    }

    // An address whose socket cannot be made or connected is skipped; if every one fails, empty()
    // ends the query before anything is sent.
    void add(const addrinfo& address) {
        const int fd = ::socket(address.ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
            ::close(fd);
            return;
        }
        m_sockets.push_back({fd, POLLIN, 0});
    }

    bool empty() const { return m_sockets.empty(); }

    // Send errors are ignored: a refusing address shows up as an error at recv() instead.
    void sendToAll(const std::string& request) {
        for (const pollfd& socket : m_sockets)
            (void)::send(socket.fd, request.data(), request.size(), MSG_NOSIGNAL);
    }

    // Waits up to `wait` for an answer; an address that refused is dropped.
    std::optional<std::string> receive(std::chrono::milliseconds wait) {
        // A poll time-out or error gives no answer; the caller's loop tries again until its resend
        // time.
        if (::poll(m_sockets.data(), m_sockets.size(), static_cast<int>(wait.count())) <= 0)
            return std::nullopt;
        // Returns the datagram of the first readable socket; any other readable socket is left for
        // the next poll.
        for (auto socket = m_sockets.begin(); socket != m_sockets.end();) {
            if (socket->revents == 0) {
                ++socket;
                continue;
            }
            std::string answer(kLongestAnswer, '\0');
            const ssize_t got = ::recv(socket->fd, answer.data(), answer.size(), MSG_DONTWAIT);
            if (got >= 0) {
                answer.resize(static_cast<std::size_t>(got));
                return answer;
            }
            // Any other error, such as a refusal reported on the connected socket, closes and
            // drops that address; erase() yields the next socket to look at.
            if (errno == EAGAIN || errno == EINTR) {
                ++socket;
                continue;
            }
            ::close(socket->fd);
            socket = m_sockets.erase(socket);
        }
        return std::nullopt;
    }

private:
    std::vector<pollfd> m_sockets;
};

// Example: instance "SQLEXPRESS" gives the byte 0x04, the 10 characters, then a NUL: 12 bytes.
std::string requestFor(const std::string& instance) {
    std::string request(1, static_cast<char>(kUnicastInstanceRequest));
    request += instance;
    request += '\0';
    return request;
}

// Case-insensitive, and the lengths must match, so "TCP" matches "tcp" but "tcpx" does not.
bool sameKey(std::string_view a, const char* b) {
    return a.size() == std::char_traits<char>::length(b) &&
           ::strncasecmp(a.data(), b, a.size()) == 0;
}

// The whole text must be digits: "01433" becomes "1433", while "", "+1", "0" and "70000" give
// none.
std::optional<std::string> portValue(std::string_view text) {
    unsigned number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (text.empty() || error != std::errc() || stop != end || number < 1 || number > 65535)
        return std::nullopt;
    return std::to_string(number);
}

}  // namespace

// Split at the first backslash: "db1\\SALES" gives host "db1" and instance "SALES"; "db1\\" gives
// an empty instance.
std::optional<NamedInstance> namedInstance(const std::string& server) {
    const std::size_t slash = server.find('\\');
    if (slash == std::string::npos) return std::nullopt;
    return NamedInstance{server.substr(0, slash), server.substr(slash + 1)};
}

std::optional<std::string> tcpPortOf(std::string_view answer) {
    if (answer.size() < 3 || static_cast<unsigned char>(answer[0]) != kServerResponse)
        return std::nullopt;
    // Bytes 1 and 2 are the text's length, low byte first: 0x20, 0x01 gives 288.
    const std::size_t size =
        static_cast<unsigned char>(answer[1]) | static_cast<unsigned char>(answer[2]) << 8;
    // Text shorter than its stated length gives none; bytes past it are ignored.
    if (answer.size() - 3 < size) return std::nullopt;
    // "key;value;" pairs; the instance's record ends at an empty key.
    std::string_view rest = answer.substr(3, size);
    // Example: "ServerName;H;tcp;1433;;" skips ServerName and returns "1433". The first "tcp" key
    // decides; a bad port there gives none without reading on.
    while (!rest.empty()) {
        const std::size_t keyEnd = rest.find(';');
        if (keyEnd == 0 || keyEnd == std::string_view::npos) break;
        const std::string_view key = rest.substr(0, keyEnd);
        rest.remove_prefix(keyEnd + 1);
        // A last value without a closing ';' runs to the end; the min() keeps remove_prefix within
        // the text.
        const std::size_t valueEnd = std::min(rest.find(';'), rest.size());
        const std::string_view value = rest.substr(0, valueEnd);
        rest.remove_prefix(std::min(valueEnd + 1, rest.size()));
        if (sameKey(key, "tcp")) return portValue(value);
    }
    return std::nullopt;
}

// A failed lookup cannot be interrupted here; stopped() only decides whether it is reported as a
// stop.
InstancePort askInstancePort(const NamedInstance& named, const std::function<bool()>& stopped) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* addresses = nullptr;
    if (::getaddrinfo(named.host.c_str(), kBrowserPort, &hints, &addresses) != 0)
        return {stopped() ? InstancePort::Outcome::Stopped : InstancePort::Outcome::LookupFailed,
                {}};
    BrowserSockets sockets;
    for (const addrinfo* address = addresses; address; address = address->ai_next)
        sockets.add(*address);
    ::freeaddrinfo(addresses);

    const std::string request = requestFor(named.instance);
    // At most 16 rounds of about a second each. Every round resends to the addresses that have not
    // refused.
    for (int attempt = 0; attempt < kInstanceQueryTries && !sockets.empty(); ++attempt) {
        sockets.sendToAll(request);
        const auto resendAt = Clock::now() + kInstanceQueryInterval;
        while (!sockets.empty() && Clock::now() < resendAt) {
            if (stopped()) return {InstancePort::Outcome::Stopped, {}};
            // Rounding up keeps a wait under a millisecond from becoming a zero-time poll that
            // spins.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(resendAt - Clock::now());
            const std::optional<std::string> answer =
                sockets.receive(std::clamp(left, std::chrono::milliseconds(0), kStopCheckInterval));
            if (!answer) continue;
            if (std::optional<std::string> port = tcpPortOf(*answer))
                return {InstancePort::Outcome::Found, std::move(*port)};
            // A response that yields no port, including one shorter than its stated length, ends
            // the query at once. Datagrams of any other kind are ignored.
            if (answer->size() >= 3 && static_cast<unsigned char>((*answer)[0]) == kServerResponse)
                return {InstancePort::Outcome::NoTcp, {}};
        }
    }
    // A stop asked for during the last wait is reported as a stop, not as an unanswered query.
    if (stopped()) return {InstancePort::Outcome::Stopped, {}};
    return {InstancePort::Outcome::Unanswered, {}};
}

}  // namespace db
