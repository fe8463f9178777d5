// A server that accepts connections on 127.0.0.1 and then never answers:
// what a hung database host looks like to a client waiting for its login.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class SilentServer {
public:
    SilentServer();   // listening on a free port of 127.0.0.1
    ~SilentServer();  // closes every accepted connection and the listener
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return m_port; }
    std::string portText() const { return std::to_string(m_port); }
    int acceptedCount() const;

private:
    void acceptLoop();

    int m_listenFd = -1;
    int m_wakeFds[2] = {-1, -1};
    int m_port = 0;
    std::vector<int> m_accepted;  // held open, never read or written
    mutable std::mutex m_mutex;
    std::thread m_thread;
};

}  // namespace testsupport
