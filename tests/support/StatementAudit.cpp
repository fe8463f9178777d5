// The read-only and loopback-only checks (see StatementAudit.h).
#include "support/StatementAudit.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "support/Standin.h"

namespace testsupport {

namespace {

// Matches the word case-insensitively by lowering only the text, so the word must be passed in
// lower case; "SELECT 1" begins with "select", while "selection" does not, because the letter
// after the word is alphanumeric.
bool BeginsWithWord(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    }
    // "selection" or "user_data" are not the statements.
    return text.size() == word.size() ||
           !std::isalnum(static_cast<unsigned char>(text[word.size()]));
}

bool IsReadOrSetUp(std::string_view batch) {
    // Compared before any trimming, so only a batch that is exactly the attention line passes
    // here.
    if (batch == kAttentionLine) return true;  // a cancel, not a statement
    // Leading blanks are skipped so "  select" counts; an all-blank batch becomes empty and then
    // matches no word.
    while (!batch.empty() && std::isspace(static_cast<unsigned char>(batch.front())))
        batch.remove_prefix(1);
    return BeginsWithWord(batch, "select") || BeginsWithWord(batch, "set") ||
           BeginsWithWord(batch, "use");
}

// Local address and port of every listening socket in a /proc/net/tcp* table.
std::vector<std::pair<std::string, int>> ListeningSockets(const char* table) {
    std::vector<std::pair<std::string, int>> sockets;
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        // Each row's second field is the local end as a hex address and a hex port, e.g.
        // "0100007F:059A", and the fourth is its state.
        fields >> slot >> local >> remote >> state;
        const auto colon = local.find(':');
        if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
        sockets.emplace_back(local.substr(0, colon),
                             std::stoi(local.substr(colon + 1), nullptr, 16));
    }
    return sockets;
}

}  // namespace

std::vector<std::string> NonReadingBatches(const std::vector<std::string>& batches) {
    std::vector<std::string> offending;
    std::copy_if(batches.begin(), batches.end(), std::back_inserter(offending),
                 [](const std::string& batch) { return !IsReadOrSetUp(batch); });
    return offending;
}

bool ListensOnLoopbackOnly(int port) {
    constexpr std::string_view kLoopback = "0100007F";  // 127.0.0.1, as the kernel prints it
    bool found = false;
    // Every IPv4 listener on the port must be loopback, since one port can have several listeners.
    for (const auto& [address, listeningPort] : ListeningSockets("/proc/net/tcp")) {
        if (listeningPort != port) continue;
        if (address != kLoopback) return false;
        found = true;
    }
    // Any IPv6 listener on the port fails the check, whatever its address.
    for (const auto& socket : ListeningSockets("/proc/net/tcp6")) {
        if (socket.second == port) return false;
    }
    // False too when nothing listens on the port at all.
    return found;
}

}  // namespace testsupport
