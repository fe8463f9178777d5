// A server on 127.0.0.1 that resets every connection as soon as it has
// accepted it: what a client meets behind a relay or firewall that kills
// each connection.
#pragma once

#include <string>
#include <thread>

#include "support/LoopbackSocket.h"

namespace testsupport {

class ResettingServer {
public:
    ResettingServer();  // listening on a free port
    ~ResettingServer();
    ResettingServer(const ResettingServer&) = delete;
    ResettingServer& operator=(const ResettingServer&) = delete;

    int port() const { return m_socket.port(); }
    std::string portText() const { return std::to_string(port()); }

private:
    void serve();

    LoopbackSocket m_socket{LoopbackSocket::Kind::Listening};
    std::thread m_thread;
};

}  // namespace testsupport
