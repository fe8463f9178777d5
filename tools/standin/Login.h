// The two messages that open a session: PRELOGIN (answered with encryption not
// supported) and LOGIN7 (user, password, database, server name, packet size,
// TDS version).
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
    std::string serverName;
};

// The PRELOGIN reply payload.
std::string preLoginResponse();

// Parses a LOGIN7 payload; nullopt when it is malformed.
std::optional<LoginRequest> parseLogin7(std::string_view payload);

// One line for the --login-log file: user, password, database and server
// name, each as hexadecimal UTF-8 so that no value can blur the fields.
std::string loginRecord(const LoginRequest& login);

}  // namespace standin
