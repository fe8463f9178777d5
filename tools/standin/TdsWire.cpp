// Packet framing for one TDS connection.
#include "TdsWire.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace standin {
namespace {

// Each TDS packet starts with an eight-byte header: type, status, a big-endian length that counts
// the header itself, two bytes written as zero here, the packet id, and one more zero byte.
constexpr std::size_t kHeaderSize = 8;
// flushIfLarge sends nothing until at least this many reply bytes have gathered in pending_.
constexpr std::size_t kFlushThreshold = 64 * 1024;
constexpr std::uint8_t kEndOfMessage = 0x01;
// Cap on one reassembled incoming message. readMessage checks it before appending each packet, and
// going over it ends the session.
constexpr std::size_t kMaxMessage = 64 * 1024 * 1024;

}  // namespace

TdsWire::TdsWire(int fd) : fd_(fd) {}

void TdsWire::setPacketSize(std::size_t size) {
    // Out-of-range requests are pulled into range: 65536 becomes 32767 and 100 becomes 512.
    // packetize uses this size minus the header as the body of each packet.
    packetSize_ = std::clamp<std::size_t>(size, 512, 32767);
}

// Serves bytes from inBuffer_ and refills it with one recv of up to 64 KiB only when it is fully
// used up. Bytes beyond n stay buffered for later calls, which is why attentionArrived looks at
// inPos_ before polling. On end of stream or error the buffer is dropped and false is returned.
bool TdsWire::readExact(char* dst, std::size_t n) {
    while (n > 0) {
        if (inPos_ == inBuffer_.size()) {
            inBuffer_.resize(64 * 1024);
            ssize_t got;
            do {
                got = recv(fd_, inBuffer_.data(), inBuffer_.size(), 0);
            } while (got < 0 && errno == EINTR);
            if (got <= 0) {
                inBuffer_.clear();
                inPos_ = 0;
                return false;
            }
            // Shrinks the buffer to what arrived, so inBuffer_.size() marks the end of valid data.
            inBuffer_.resize(static_cast<std::size_t>(got));
            inPos_ = 0;
        }
        const std::size_t take = std::min(n, inBuffer_.size() - inPos_);
        std::copy_n(inBuffer_.data() + inPos_, take, dst);
        inPos_ += take;
        dst += take;
        n -= take;
    }
    return true;
}

Message TdsWire::readMessage() {
    Message message;
    bool first = true;
    while (true) {
        unsigned char header[kHeaderSize];
        if (!readExact(reinterpret_cast<char*>(header), kHeaderSize))
            throw ConnectionLost("client closed the connection");
        // A packet with 100 payload bytes reports 108, because the header is counted. So anything
        // under 8 cannot be valid.
        const std::size_t length = (static_cast<std::size_t>(header[2]) << 8) | header[3];
        if (length < kHeaderSize) throw ConnectionLost("bad packet length");
        // The message type comes from the first packet only. The type bytes of later packets are
        // not looked at.
        if (first) message.type = static_cast<PacketType>(header[0]);
        first = false;
        const std::size_t start = message.payload.size();
        if (start + length > kMaxMessage) throw ConnectionLost("message too large");
        message.payload.resize(start + length - kHeaderSize);
        if (!readExact(message.payload.data() + start, length - kHeaderSize))
            throw ConnectionLost("client closed the connection mid-packet");
        // Status bit 0x01 marks the last packet. Until it appears, payloads keep being appended to
        // the same message.
        if (header[1] & kEndOfMessage) return message;
    }
}

// Moves pending_ into wire_ as packets of at most packetSize_ bytes. Example: packetSize_ 4096
// gives a body of 4088. With 10000 pending bytes and both flags false, two 4088-byte packets are
// cut and 1824 bytes stay pending. shortPacketToo also sends the short tail. endOfMessage sends
// everything and sets the end bit on the last packet; with nothing pending that is a header-only
// packet.
void TdsWire::packetize(bool endOfMessage, bool shortPacketToo) {
    const std::size_t body = packetSize_ - kHeaderSize;
    std::size_t pos = 0;
    while (true) {
        const std::size_t take = std::min(body, pending_.size() - pos);
        const bool lastChunk = pos + take == pending_.size();
        if (!endOfMessage && (take == 0 || (take < body && !shortPacketToo))) break;
        const bool last = endOfMessage && lastChunk;
        const std::size_t length = take + kHeaderSize;
        const char header[kHeaderSize] = {static_cast<char>(PacketType::TabularResult),
                                          static_cast<char>(last ? kEndOfMessage : 0),
                                          static_cast<char>(length >> 8),
                                          static_cast<char>(length & 0xFF),
                                          0,
                                          0,
                                          static_cast<char>(packetId_++),
                                          0};
        wire_.append(header, kHeaderSize);
        wire_.append(pending_, pos, take);
        pos += take;
        if (lastChunk) break;
    }
    pending_.erase(0, pos);
}

void TdsWire::sendAll() {
    std::size_t sent = 0;
    while (sent < wire_.size()) {
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE, so the failure shows up as an
        // error return here instead.
        const ssize_t n = send(fd_, wire_.data() + sent, wire_.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Clearing wire_ first keeps the unsent bytes from being sent again by a later call.
            wire_.clear();
            throw ConnectionLost("client stopped reading");
        }
        sent += static_cast<std::size_t>(n);
    }
    wire_.clear();
}

void TdsWire::flushIfLarge() {
    if (pending_.size() < kFlushThreshold) return;
    packetize(false, false);
    sendAll();
}

void TdsWire::flushNow() {
    packetize(false, true);
    sendAll();
}

void TdsWire::endMessage() {
    packetize(true, true);
    sendAll();
    packetId_ = 1;
}

// Consumes every message that is already buffered or readable right now; the zero-timeout poll
// does not wait. It returns true at the first ATTENTION. Once a message has begun, readMessage
// blocks until that message is complete.
bool TdsWire::attentionArrived() {
    while (inPos_ < inBuffer_.size() || [&] {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }()) {
        if (readMessage().type == PacketType::Attention) return true;
    }
    return false;
}

// shutdown ends both directions but leaves the descriptor itself open.
void TdsWire::hangUp() { shutdown(fd_, SHUT_RDWR); }

}  // namespace standin
