// The databases the server offers: one SQLite file DIR/NAME.db per database,
// plus "master", which holds no tables of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace standin {

class Catalog {
public:
    explicit Catalog(std::string dataDir);

    // Names as the catalogue shows them, "master" included, in no particular order.
    std::vector<std::string> databaseNames() const;
    // The name as stored, found case-insensitively; nullopt when there is no such database.
    std::optional<std::string> canonicalName(const std::string& name) const;
    // The SQLite file of a database other than master.
    std::string fileOf(const std::string& canonicalName) const;

    static bool isMaster(const std::string& name);

private:
    std::string dataDir_;
};

bool equalsIgnoringCase(const std::string& a, const std::string& b);

}  // namespace standin
