// PRELOGIN reply and LOGIN7 parsing.
#include "Login.h"

#include "TextCodec.h"

namespace standin {
namespace {

std::uint32_t readU32(std::string_view p, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[at + i]);
    return v;
}

std::uint16_t readU16(std::string_view p, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[at]) |
                                      (static_cast<unsigned char>(p[at + 1]) << 8));
}

// An offset/length pair of the LOGIN7 record: the length counts UTF-16 units.
std::optional<std::string> field(std::string_view p, std::size_t at, bool obfuscated = false) {
    const std::size_t offset = readU16(p, at);
    const std::size_t bytes = std::size_t{readU16(p, at + 2)} * 2;
    if (offset + bytes > p.size()) return std::nullopt;
    std::string raw(p.substr(offset, bytes));
    if (obfuscated) {
        // The client swapped the nibbles of each byte and then XORed it with 0xA5.
        for (char& c : raw) {
            auto b = static_cast<unsigned char>(c ^ 0xA5);
            c = static_cast<char>((b << 4) | (b >> 4));
        }
    }
    return utf16leToUtf8(raw);
}

}  // namespace

std::string preLoginResponse() {
    // Options VERSION, ENCRYPTION, INSTOPT, THREADID, MARS, then the terminator; each
    // option is token, big-endian offset and big-endian length.
    const unsigned char options[] = {
        0x00, 0x00, 0x1A, 0x00, 0x06,              // VERSION at 26, 6 bytes
        0x01, 0x00, 0x20, 0x00, 0x01,              // ENCRYPTION at 32, 1 byte
        0x02, 0x00, 0x21, 0x00, 0x01,              // INSTOPT at 33, 1 byte
        0x03, 0x00, 0x22, 0x00, 0x00,              // THREADID at 34, empty
        0x04, 0x00, 0x22, 0x00, 0x01,              // MARS at 34, 1 byte
        0xFF, 0x0F, 0x00, 0x07, 0xD0, 0x00, 0x00,  // version 15.0.2000
        0x02,                                      // ENCRYPT_NOT_SUP
        0x00,                                      // default instance
        0x00,                                      // MARS off
    };
    return std::string(reinterpret_cast<const char*>(options), sizeof options);
}

std::optional<LoginRequest> parseLogin7(std::string_view p) {
    constexpr std::size_t kFixedPart = 72;  // through the database field
    if (p.size() < kFixedPart) return std::nullopt;
    LoginRequest login;
    login.tdsVersion = readU32(p, 4);
    login.packetSize = readU32(p, 8);
    auto user = field(p, 40);
    auto password = field(p, 44, true);
    auto serverName = field(p, 52);
    auto database = field(p, 68);
    if (!user || !password || !serverName || !database) return std::nullopt;
    login.user = *user;
    login.password = *password;
    login.database = *database;
    login.serverName = *serverName;
    return login;
}

std::string loginRecord(const LoginRequest& login) {
    std::string line;
    for (const std::string* value :
         {&login.user, &login.password, &login.database, &login.serverName}) {
        if (!line.empty()) line += ' ';
        for (unsigned char c : *value) {
            line += "0123456789abcdef"[c >> 4];
            line += "0123456789abcdef"[c & 0xF];
        }
    }
    return line;
}

}  // namespace standin
