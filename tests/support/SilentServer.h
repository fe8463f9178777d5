// A server on 127.0.0.1 that accepts connections and then answers nothing,
// or only a client's first packet (its PRELOGIN), late or a byte at a time:
// what a hung or crawling database host looks like to a client in its login.
// Or one that passes each connection on to a real server and trickles that
// server's answer from a given request on: a server that answers a
// statement slowly. It keeps when each TDS packet arrived, so a test can
// tell whether a login (LOGIN7) was sent, and when, and what came after a
// stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/LoopbackSocket.h"

namespace testsupport {

class SilentServer {
public:
    using Clock = std::chrono::steady_clock;

    struct PreloginAnswer {
        std::chrono::milliseconds after{0};         // from the PRELOGIN's arrival
        std::chrono::milliseconds betweenBytes{0};  // 0: all at once
    };

    // From the first request (SQL batch) whose text holds `match` on, the
    // answer comes one byte every `perByte`.
    struct Trickle {
        // After the client's cancel (ATTENTION): the answer goes on trickling,
        // so the acknowledgement never comes in time; or it comes at full
        // speed once the packet in flight is through; or at once.
        enum class AfterCancel { KeepsTrickling, FullSpeedAfterThePacket, FullSpeed };

        std::string match;  // ASCII
        std::chrono::microseconds perByte;
        AfterCancel afterCancel;
    };

    struct Packet {
        unsigned char type;
        Clock::time_point at;
    };
    static constexpr unsigned char kAttention = 0x06;

    // Listening on a free port of 127.0.0.1; answers nothing without an answer.
    explicit SilentServer(std::optional<PreloginAnswer> answer = std::nullopt);
    // Passes every connection on to the server at 127.0.0.1:upstreamPort.
    SilentServer(int upstreamPort, Trickle trickle);
    ~SilentServer();  // closes every accepted connection and the listener
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return m_socket.port(); }
    std::string portText() const { return std::to_string(port()); }
    int acceptedCount() const;
    // How many accepted connections their clients have closed.
    int closedByClients() const;
    // When each login packet arrived.
    std::vector<Clock::time_point> loginsReceived() const;
    // Every packet from every client, in the order they arrived.
    std::vector<Packet> packetsReceived() const;
    // Cuts every connection, as a server that goes away.
    void hangUp();

private:
    SilentServer(std::optional<PreloginAnswer> answer, int upstreamPort,
                 std::optional<Trickle> trickle);

    // What a relayed connection's server sent; offsets count from its first byte.
    struct Answer {
        int fd = -1;
        std::string unsent;
        std::uint64_t sent = 0;
        std::uint64_t received = 0;
        std::uint64_t nextHeaderAt = 0;
        std::string header;                    // of the packet at nextHeaderAt, so far
        std::deque<std::uint64_t> packetEnds;  // none before `sent`
        std::optional<std::uint64_t> paceFrom;
        std::uint64_t paceUntil = UINT64_MAX;
        std::optional<Clock::time_point> nextByteAt;
        bool ended = false;  // by the server
        bool endPassedOn = false;
    };

    struct Client {
        int fd = -1;
        std::string pending;  // received, not yet a whole packet
        std::optional<Clock::time_point> nextAnswerByte;
        std::size_t answered = 0;  // bytes of the answer sent
        bool closed = false;
        Answer relayed;
    };

    void serve();
    void accept();
    void receive(Client& client);
    void answer(Client& client);
    int pollTimeout() const;
    // For a relayed connection.
    void receiveAnswer(Client& client);
    void relayAnswer(Client& client);
    void received(Client& client, unsigned char type, std::string_view packet,
                  Clock::time_point now);
    bool pacedNow(const Client& client) const;
    void close(Client& client);

    const std::optional<PreloginAnswer> m_answer;
    const int m_upstreamPort = 0;
    const std::optional<Trickle> m_trickle;
    LoopbackSocket m_socket{LoopbackSocket::Kind::Listening};
    std::vector<Client> m_clients;  // by the server's thread, and under m_mutex
    std::vector<Clock::time_point> m_logins;
    std::vector<Packet> m_packets;
    mutable std::mutex m_mutex;
    std::thread m_thread;
};

}  // namespace testsupport
