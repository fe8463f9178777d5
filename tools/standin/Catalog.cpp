// Database names from the data directory.
#include "Catalog.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace standin {

namespace fs = std::filesystem;

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    // Compares byte by byte through std::tolower, so strings of different length never match.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

Catalog::Catalog(std::string dataDir) : dataDir_(std::move(dataDir)) {}

std::vector<std::string> Catalog::databaseNames() const {
    // master is always listed, first, whatever the directory holds.
    std::vector<std::string> names{"master"};
    std::error_code ec;
    // With the error_code overload, a missing or unreadable directory yields just master instead
    // of throwing.
    for (const auto& entry : fs::directory_iterator(dataDir_, ec)) {
        // Only regular .db files count, the stem giving the name: Totals.db gives Totals.
        if (!entry.is_regular_file() || entry.path().extension() != ".db") continue;
        std::string name = entry.path().stem().string();
        // A master.db file, in any case, is not listed a second time.
        if (!isMaster(name)) names.push_back(name);
    }
    return names;
}

std::optional<std::string> Catalog::canonicalName(const std::string& name) const {
    // Returns the stored spelling, so totals finds Totals; the directory is read anew on each
    // call.
    for (const auto& candidate : databaseNames())
        if (equalsIgnoringCase(candidate, name)) return candidate;
    return std::nullopt;
}

std::string Catalog::fileOf(const std::string& canonicalName) const {
    return (fs::path(dataDir_) / (canonicalName + ".db")).string();
}

bool Catalog::isMaster(const std::string& name) { return equalsIgnoringCase(name, "master"); }

}  // namespace standin
