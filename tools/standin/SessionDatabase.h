// The SQLite side of one client session: the database it has open, with
// SQL Server's like, the CI collation, object_id(), and the catalogue tables
// sysobjects and sysdatabases.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "Catalog.h"

struct sqlite3;

namespace standin {

class SessionDatabase {
public:
    // Opens the database (an empty in-memory one for master); throws on failure.
    SessionDatabase(const Catalog& catalog, const std::string& canonicalName);
    ~SessionDatabase();
    SessionDatabase(const SessionDatabase&) = delete;
    SessionDatabase& operator=(const SessionDatabase&) = delete;

    sqlite3* handle() const { return db_; }
    const std::string& name() const { return name_; }

    // Makes another database readable under attachedSchemaName(); throws
    // SqlFailure 208 naming the object when the database does not exist.
    void attach(const std::string& database, const std::string& objectAsWritten);
    // Fills sysdatabases with the databases of the data directory.
    void refreshDatabaseList();
    // Runs SQLite statements that write this database's file, through a
    // connection of their own (the session's is read-only); throws
    // std::runtime_error when they fail, or for master.
    void change(const std::string& sql) const;

    // The table named by a one-, two- or three-part name, when it exists.
    std::optional<std::string> findTable(const std::string& multiPartName) const;

private:
    void exec(const std::string& sql) const;

    const Catalog& catalog_;
    std::string name_;
    sqlite3* db_ = nullptr;
    std::set<std::string> attached_;
};

// The object id that sysobjects and object_id() give a table name.
int objectIdOf(const std::string& tableName);

}  // namespace standin
