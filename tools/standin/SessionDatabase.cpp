// SQLite connection set up to answer as a SQL Server database.
#include "SessionDatabase.h"

#include <sqlite3.h>

#include <stdexcept>
#include <vector>

#include "CaseFolding.h"
#include "LikeMatcher.h"
#include "SqlFailure.h"
#include "SqlLexer.h"
#include "SqlTranslator.h"

namespace standin {
namespace {

// SQLite passes the collation two byte ranges that are not zero-terminated, so each view is built
// from its stated length. This comparer is registered below as kv_ci.
int compareCi(void*, int lengthA, const void* a, int lengthB, const void* b) {
    return compareCaseInsensitive(
        std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(lengthA)),
        std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(lengthB)));
}

// sqlite3_value_text is called before sqlite3_value_bytes so that the count is taken from the
// UTF-8 text. A NULL value gives an empty string.
std::string textArgument(sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string();
}

// kv_object_hash builds the id from the name alone and does not check that the table exists. That
// is why every row of the sysobjects view gets an id.
void objectHashFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    sqlite3_result_int(context, objectIdOf(textArgument(argv[0])));
}

// object_id() returns NULL for a NULL argument. Any other name is resolved by findTable against
// the database file, so a missing table, a schema other than dbo, or master gives NULL. Because
// objectIdOf lowercases the name, object_id('[ORDERS]') gets the same id that sysobjects gives a
// table stored as orders.
void objectIdFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* self = static_cast<const SessionDatabase*>(sqlite3_user_data(context));
    std::optional<std::string> table;
    try {
        table = self->findTable(textArgument(argv[0]));
    } catch (const std::exception&) {
        table.reset();  // a name that does not even tokenize names no table
    }
    if (table)
        sqlite3_result_int(context, objectIdOf(*table));
    else
        sqlite3_result_null(context);
}

void dbNameFunction(sqlite3_context* context, int, sqlite3_value**) {
    const auto* self = static_cast<const SessionDatabase*>(sqlite3_user_data(context));
    sqlite3_result_text(context, self->name().c_str(), -1, SQLITE_TRANSIENT);
}

// Each lookup opens its own read-only connection to the file and matches tables or views without
// regard to case. A failure to open or to prepare counts as not found. The close runs even after a
// failed open, because sqlite3_open_v2 can still hand back a handle.
bool fileHasTable(const std::string& file, const std::string& table) {
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db,
                               "select 1 from sqlite_master where type in ('table','view') and "
                               "name = ?1 collate nocase",
                               -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
            found = sqlite3_step(stmt) == SQLITE_ROW;
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return found;
}

}  // namespace

// Each byte of the lowercased name is mixed in by an xor and then a multiply, so names that differ
// only in case share an id. The mask keeps bits 1 to 30 and the +1 sets bit 0. Every id is
// therefore odd and lies between 1 and 2147483647, never zero or negative.
int objectIdOf(const std::string& tableName) {
    std::uint32_t hash = 2166136261u;
    for (char c : toLower(tableName)) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return static_cast<int>(hash & 0x7FFFFFFE) + 1;
}

// master gets a private, writable in-memory database, and any other name opens its file read-only.
// NOMUTEX turns off SQLite's locking for the connection, so only one thread at a time may use it.
SessionDatabase::SessionDatabase(const Catalog& catalog, const std::string& canonicalName)
    : catalog_(catalog), name_(canonicalName) {
    const bool master = Catalog::isMaster(canonicalName);
    const std::string file = master ? ":memory:" : catalog.fileOf(canonicalName);
    const int flags = (master ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    // A destructor does not run when the constructor throws, so the handle is closed here before
    // the throw.
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        throw std::runtime_error("cannot open " + file + ": " + message);
    }
    registerLike(db_);
    sqlite3_create_collation(db_, "kv_ci", SQLITE_UTF8, nullptr, compareCi);
    const int deterministic = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    // Only kv_object_hash is marked deterministic. object_id and db_name get this object as user
    // data and depend on session state and on file contents, so the object must outlive the
    // connection, which the destructor closes.
    sqlite3_create_function(db_, "kv_object_hash", 1, deterministic, nullptr, objectHashFunction,
                            nullptr, nullptr);
    sqlite3_create_function(db_, "object_id", 1, SQLITE_UTF8, this, objectIdFunction, nullptr,
                            nullptr);
    sqlite3_create_function(db_, "db_name", 0, SQLITE_UTF8, this, dbNameFunction, nullptr, nullptr);
    // This is a view rather than a table, so each read lists whatever tables and views main holds
    // at that moment, each with xtype 'U'. For master, main is empty.
    exec(
        "create temp view sysobjects as select kv_object_hash(name) as id, name as name, "
        "'U' as xtype from main.sqlite_master where type in ('table', 'view')");
    exec("create temp table sysdatabases (name nvarchar(128), dbid smallint)");
}

SessionDatabase::~SessionDatabase() { sqlite3_close_v2(db_); }

void SessionDatabase::exec(const std::string& sql) const {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown";
        sqlite3_free(error);
        throw std::runtime_error("sqlite: " + message + " in " + sql);
    }
}

// An unknown database and master, which has no file, both fail with 208, naming the object as the
// client wrote it. Each schema is attached only once: a later reference to Sales, in any case,
// finds db_sales in attached_ and returns. The file path is bound as a parameter.
void SessionDatabase::attach(const std::string& database, const std::string& objectAsWritten) {
    const auto canonical = catalog_.canonicalName(database);
    if (!canonical || Catalog::isMaster(*canonical))
        throw SqlFailure::invalidObject(objectAsWritten);
    const std::string schema = attachedSchemaName(database);
    if (attached_.count(schema)) return;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, ("attach database ?1 as [" + schema + "]").c_str(), -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, catalog_.fileOf(*canonical).c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    // A failed ATTACH is also reported as 208. The schema is recorded only after success, so a
    // later reference tries again.
    if (rc != SQLITE_DONE) throw SqlFailure::invalidObject(objectAsWritten);
    attached_.insert(schema);
}

// The table is rebuilt from scratch, numbering the databases 1, 2, 3 in the order databaseNames
// returns them. One prepared insert is reset and reused for each row.
void SessionDatabase::refreshDatabaseList() {
    exec("delete from temp.sysdatabases");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, "insert into temp.sysdatabases values (?1, ?2)", -1, &stmt, nullptr);
    int id = 1;
    for (const auto& name : catalog_.databaseNames()) {
        sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 2, id++);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
}

// Each call opens and closes its own read-write connection. The error text comes from sqlite3_exec
// when it gave one, otherwise from the connection, and is captured before the close.
void SessionDatabase::change(const std::string& sql) const {
    if (Catalog::isMaster(name_)) throw std::runtime_error("master cannot be changed");
    sqlite3* db = nullptr;
    const std::string file = catalog_.fileOf(name_);
    char* error = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        // This waits up to 5000 ms for locks held by other sessions' readers instead of failing at
        // once with SQLITE_BUSY.
        sqlite3_busy_timeout(db, 5000);  // other sessions may be reading
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    }
    const std::string message = error ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot change " + file + ": " + message);
}

// Each '.' opens a new empty part, and a leading '.' first opens one for the missing leading name.
// Sales..Orders therefore gives the parts Sales, empty, Orders. tokenize throws on unreadable
// text, and objectIdFunction turns that into NULL.
std::optional<std::string> SessionDatabase::findTable(const std::string& multiPartName) const {
    // Parts may be bracketed; an empty middle part ("db..t") means dbo.
    std::vector<std::string> parts;
    for (const auto& token : tokenize(multiPartName)) {
        if (token.isSymbol(".")) {
            if (parts.empty()) parts.emplace_back();
            parts.emplace_back();
        } else if (token.kind == TokenKind::Word || token.kind == TokenKind::QuotedName) {
            if (parts.empty()) parts.emplace_back();
            // Two names with no dot between them, as in a b, do not form a name.
            if (!parts.back().empty()) return std::nullopt;
            parts.back() = token.text;
        } else {
            return std::nullopt;
        }
    }
    if (parts.empty() || parts.size() > 3 || parts.back().empty()) return std::nullopt;
    if (parts.size() >= 2 && !parts[parts.size() - 2].empty() &&
        !equalsIgnoringCase(parts[parts.size() - 2], "dbo"))
        return std::nullopt;
    // The first of three parts selects the database. An empty first part, or fewer than three
    // parts, falls back to the session's own database.
    std::string database = parts.size() == 3 ? parts[0] : name_;
    if (database.empty()) database = name_;
    const auto canonical = catalog_.canonicalName(database);
    if (!canonical || Catalog::isMaster(*canonical)) return std::nullopt;
    // The table is looked up in the file itself. The name is returned as written, not in the case
    // the file stores.
    if (!fileHasTable(catalog_.fileOf(*canonical), parts.back())) return std::nullopt;
    return parts.back();
}

}  // namespace standin
