// A server on 127.0.0.1 that accepts connections and then answers nothing,
// or only a client's first packet (its PRELOGIN), late or a byte at a time:
// what a hung or crawling database host looks like to a client in its login.
// It keeps when each TDS packet arrived, so a test can tell whether a login
// (LOGIN7) was sent, and when.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class SilentServer {
public:
    using Clock = std::chrono::steady_clock;

    struct PreloginAnswer {
        std::chrono::milliseconds after{0};         // from the PRELOGIN's arrival
        std::chrono::milliseconds betweenBytes{0};  // 0: all at once
    };

    // Listening on a free port of 127.0.0.1; answers nothing without an answer.
    explicit SilentServer(std::optional<PreloginAnswer> answer = std::nullopt);
    ~SilentServer();  // closes every accepted connection and the listener
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return m_port; }
    std::string portText() const { return std::to_string(m_port); }
    int acceptedCount() const;
    // How many accepted connections their clients have closed.
    int closedByClients() const;
    // When each login packet arrived.
    std::vector<Clock::time_point> loginsReceived() const;

private:
    struct Client {
        int fd;
        std::string pending;  // received, not yet a whole packet
        std::optional<Clock::time_point> nextAnswerByte;
        std::size_t answered = 0;  // bytes of the answer sent
        bool closed = false;
    };

    void serve();
    void accept();
    void receive(Client& client);
    void answer(Client& client);
    int pollTimeout() const;

    const std::optional<PreloginAnswer> m_answer;
    int m_listenFd = -1;
    int m_wakeFds[2] = {-1, -1};
    int m_port = 0;
    std::vector<Client> m_clients;  // by the server's thread, and under m_mutex
    std::vector<Clock::time_point> m_logins;
    mutable std::mutex m_mutex;
    std::thread m_thread;
};

}  // namespace testsupport
