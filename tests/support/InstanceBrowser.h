// A SQL Server Browser on a free UDP port of 127.0.0.1: answers each
// request for an instance with the given settings text, after a delay, or
// never. It keeps how many requests came.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "support/LoopbackSocket.h"

namespace testsupport {

class InstanceBrowser {
public:
    // `settings`: the answer's text, "ServerName;...;tcp;PORT;;"; none for
    // a browser that never answers.
    explicit InstanceBrowser(std::optional<std::string> settings,
                             std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~InstanceBrowser();
    InstanceBrowser(const InstanceBrowser&) = delete;
    InstanceBrowser& operator=(const InstanceBrowser&) = delete;

    int port() const { return m_socket.port(); }
    int requestCount() const { return m_requests; }

    // Settings naming `instance` at TCP `port`.
    static std::string settingsFor(const std::string& instance, int port);

private:
    void serve();

    const std::optional<std::string> m_settings;
    const std::chrono::milliseconds m_delay;
    LoopbackSocket m_socket{LoopbackSocket::Kind::Datagram};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

}  // namespace testsupport
