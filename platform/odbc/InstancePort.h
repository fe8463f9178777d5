// The TCP port of a named SQL Server instance ("host\instance"), asked of
// the host's SQL Server Browser the way the driver would: one datagram to
// UDP port 1434 naming the instance, answered with the instance's settings,
// "tcp;PORT" among them. The driver's own query cannot be stopped (it asks
// 16 times, a second apart); this one looks at a stop every few
// milliseconds, and the driver is then handed the host and that port.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace db {

struct NamedInstance {
    std::string host;
    std::string instance;
};

// The host and instance of a server written "host\instance"; none for a
// server without an instance name.
std::optional<NamedInstance> namedInstance(const std::string& server);

struct InstancePort {
    enum class Outcome {
        Found,
        LookupFailed,  // the host's name: the name lookup tells why
        Unanswered,    // no browser answered, or every address refused
        NoTcp,         // the answer names no TCP port for the instance
        Stopped,
    };
    Outcome outcome;
    std::string port;  // when found: decimal, 1 to 65535
};

// How long the query goes on without an answer: asked again each interval,
// as often as the driver itself asks, so an instance that answered the
// driver's query answers this one too.
inline constexpr int kInstanceQueryTries = 16;
inline constexpr std::chrono::milliseconds kInstanceQueryInterval{1000};

// Asks on the calling thread; `stopped` is looked at between short waits.
InstancePort askInstancePort(const NamedInstance& named, const std::function<bool()>& stopped);

// The instance's TCP port in a browser's answer (SVR_RESP), if it names one.
std::optional<std::string> tcpPortOf(std::string_view answer);

}  // namespace db
