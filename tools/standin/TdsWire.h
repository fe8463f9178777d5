// TDS packets over one client socket: whole messages in, buffered packets out
// at the negotiated packet size, and a look for ATTENTION while a result streams.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace standin {

enum class PacketType : std::uint8_t {
    SqlBatch = 0x01,
    Rpc = 0x03,
    TabularResult = 0x04,
    Attention = 0x06,
    TransactionManager = 0x0E,
    Login7 = 0x10,
    PreLogin = 0x12,
};

// The client went away or broke the framing; the session ends.
class ConnectionLost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Message {
    PacketType type = PacketType::SqlBatch;
    std::string payload;
};

class TdsWire {
public:
    explicit TdsWire(int fd);

    // Blocks for the next whole message; throws ConnectionLost at end of stream.
    Message readMessage();

    void setPacketSize(std::size_t size);

    // The reply under construction: tokens are appended to out(), packets leave
    // when enough has gathered (flushIfLarge) or the message ends (endMessage).
    std::string& out() { return pending_; }
    void flushIfLarge();
    // Sends what has gathered now, as packets that do not end the message.
    void flushNow();
    void endMessage();

    // True when the client has sent ATTENTION; reads nothing when no data waits.
    bool attentionArrived();

    // Closes both directions of the connection at once, as a crashed server does.
    void hangUp();

private:
    void packetize(bool endOfMessage, bool shortPacketToo);
    void sendAll();
    bool readExact(char* dst, std::size_t n);

    int fd_;
    std::size_t packetSize_ = 4096;
    std::uint8_t packetId_ = 1;
    std::string pending_;
    std::string wire_;
    std::string inBuffer_;
    std::size_t inPos_ = 0;
};

}  // namespace standin
