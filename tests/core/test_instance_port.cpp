// Reading a SQL Server Browser's answer as a hostile or broken peer may send
// it: only a well-formed answer that names a TCP port in range yields one.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/odbc/InstancePort.h"

namespace {

// Frames settings as the tests expect a Browser answer: a 0x05 type byte, then the settings length
// as two bytes, low byte first, so 300 bytes of settings give 0x2C then 0x01.
std::string answer(const std::string& settings) {
    return std::string{0x05, static_cast<char>(settings.size() & 0xFF),
                       static_cast<char>(settings.size() >> 8)} +
           settings;
}

// One instance's settings with no tcp key, ending in ';' so each case decides the result by what
// it appends.
const std::string kSettings = "ServerName;DB1;InstanceName;GAME;IsClustered;No;Version;15.0;";

struct Case {
    const char* what;
    std::string datagram;
    std::optional<std::string> port;
};

TEST(InstancePort, OnlyAWellFormedAnswerNamesAPort) {
    // Each case appends to kSettings; ";;" ends an instance's settings, which is why tcp after a
    // leading ';' belongs to a second instance and yields nothing. The two truncated datagrams
    // keep a header whose size exceeds the bytes that follow.
    const Case cases[] = {
        {"a whole answer", answer(kSettings + "tcp;1533;;"), "1533"},
        {"the key in capitals", answer(kSettings + "TCP;1533;;"), "1533"},
        {"named pipes before tcp", answer(kSettings + "np;\\\\DB1\\pipe\\sql;tcp;49172;;"),
         "49172"},
        {"leading zeros", answer(kSettings + "tcp;01533;;"), "1533"},
        {"no tcp", answer(kSettings + "np;\\\\DB1\\pipe\\sql;;"), std::nullopt},
        {"tcp of a second instance only", answer(kSettings + ";ServerName;DB1;tcp;1533;;"),
         std::nullopt},
        {"port 0", answer(kSettings + "tcp;0;;"), std::nullopt},
        {"port above 65535", answer(kSettings + "tcp;65536;;"), std::nullopt},
        {"a port with a sign", answer(kSettings + "tcp;+1533;;"), std::nullopt},
        {"a port with a blank", answer(kSettings + "tcp; 1533;;"), std::nullopt},
        {"an empty port", answer(kSettings + "tcp;;"), std::nullopt},
        {"tcp cut off by the size",
         answer(kSettings + "tcp;1533;;").substr(0, 3 + kSettings.size()), std::nullopt},
        {"a size beyond the datagram",
         answer(kSettings + "tcp;1533;;").substr(0, answer(kSettings + "tcp;1533;;").size() - 1),
         std::nullopt},
        {"another message type", "\x04" + answer(kSettings + "tcp;1533;;").substr(1), std::nullopt},
        {"two bytes", std::string("\x05\x00", 2), std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const Case& c : cases) {
        // Labels any failing expectation with the case's description.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(db::tcpPortOf(c.datagram), c.port);
    }
}

// Only the part after the backslash is the instance, and a name without one yields no named
// instance.
TEST(InstancePort, AServerNamesAnInstanceAfterItsFirstBackslash) {
    const auto named = db::namedInstance("db1.example\\GAME");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->host, "db1.example");
    EXPECT_EQ(named->instance, "GAME");
    EXPECT_FALSE(db::namedInstance("db1.example"));
}

}  // namespace
