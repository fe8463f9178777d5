// Listeners that take no connection (see DownHosts.h).
#include "support/DownHosts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

namespace testsupport {

namespace {

// Host n listens at this address plus n, so with three hosts the last is 127.0.0.5.
constexpr std::uint32_t kFirstAddress = 0x7F000003;  // 127.0.0.3
constexpr int kPortTries = 20;

sockaddr_in addressOf(int host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kFirstAddress + static_cast<std::uint32_t>(host));
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

}  // namespace

// Each try asks for a port the first address has free; a try fails when a later address has that
// port taken, and up to 20 tries are made before giving up.
DownHosts::DownHosts(int count) {
    for (int attempt = 0; attempt < kPortTries; ++attempt)
        if (listenAt(count, 0)) return;
    throw std::runtime_error("no port free on every down host");
}

DownHosts::~DownHosts() { closeAll(); }

// A backlog of 0 plus one connection that is never accepted fills each listener. A bind or listen
// failure closes everything opened so far and returns false, so the next try starts with no
// descriptors; socket and connect errors throw instead.
bool DownHosts::listenAt(int count, int port) {
    for (int host = 0; host < count; ++host) {
        sockaddr_in address = addressOf(host, port);
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0) throw std::system_error(errno, std::generic_category(), "socket");
        m_fds.push_back(listener);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 0) != 0) {
            closeAll();
            return false;
        }
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        // After the first host this is the port every later host binds, since they are asked for
        // it explicitly.
        port = ntohs(address.sin_port);
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (filler < 0) throw std::system_error(errno, std::generic_category(), "socket");
        m_fds.push_back(filler);
        // The kernel completes this handshake into the backlog without an accept, which takes the
        // listener's only place.
        if (::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::system_error(errno, std::generic_category(), "connect");
    }
    m_port = port;
    return true;
}

// Clearing after closing keeps the destructor from closing descriptors again after a failed try.
void DownHosts::closeAll() {
    for (const int fd : m_fds) ::close(fd);
    m_fds.clear();
}

}  // namespace testsupport
