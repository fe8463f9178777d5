// Hosts that are down: 127.0.0.3, 127.0.0.4, … on one TCP port, where a
// connect gets no answer at all, as from a machine that is switched off.
// Each listens with no room for a waiting connection and one connection
// that is never accepted fills that room, so the kernel drops every further
// SYN and a client's connect stays unanswered (SYN_SENT) until it gives up.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class DownHosts {
public:
    explicit DownHosts(int count);  // at 127.0.0.3 onwards
    ~DownHosts();
    DownHosts(const DownHosts&) = delete;
    DownHosts& operator=(const DownHosts&) = delete;

    int port() const { return m_port; }
    std::string portText() const { return std::to_string(m_port); }

private:
    // Listens on every address at `port` (0: one the first address has
    // free); false where an address has it taken.
    bool listenAt(int count, int port);
    void closeAll();

    std::vector<int> m_fds;  // listeners and the connections that fill them
    int m_port = 0;
};

}  // namespace testsupport
