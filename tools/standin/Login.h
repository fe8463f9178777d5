// The two messages that open a session: PRELOGIN (answered with encryption not
// supported) and LOGIN7 (user, password, database, packet size, TDS version).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace standin {

struct LoginRequest {
    std::uint32_t tdsVersion = 0;
    std::uint32_t packetSize = 0;
    std::string user;
    std::string password;
    std::string database;
};

// The PRELOGIN reply payload.
std::string preLoginResponse();

// Parses a LOGIN7 payload; nullopt when it is malformed.
std::optional<LoginRequest> parseLogin7(std::string_view payload);

}  // namespace standin
