// A server on 127.0.0.1 that resets every connection as soon as it has
// accepted it: what a client meets behind a relay or firewall that kills
// each connection.
#pragma once

#include <string>
#include <thread>

namespace testsupport {

class ResettingServer {
public:
    ResettingServer();  // listening on a free port
    ~ResettingServer();
    ResettingServer(const ResettingServer&) = delete;
    ResettingServer& operator=(const ResettingServer&) = delete;

    int port() const { return m_port; }
    std::string portText() const { return std::to_string(m_port); }

private:
    void serve();

    int m_listenFd = -1;
    int m_wakeFds[2] = {-1, -1};
    int m_port = 0;
    std::thread m_thread;
};

}  // namespace testsupport
