// The socket of a test server on a free port of 127.0.0.1, with the pipe
// that wakes the thread serving it when the server is taken down.
#pragma once

namespace testsupport {

class LoopbackSocket {
public:
    enum class Kind { Listening, Datagram };  // TCP listening, or UDP bound
    explicit LoopbackSocket(Kind kind);       // throws std::system_error
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    int fd() const { return m_fd; }
    int port() const { return m_port; }
    // Readable once wake() was called: the serving thread polls it beside fd().
    int wakeFd() const { return m_wakeFds[0]; }
    void wake();

private:
    int m_fd = -1;
    int m_wakeFds[2] = {-1, -1};
    int m_port = 0;
};

}  // namespace testsupport
