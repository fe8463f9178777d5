// A game database for the item ranking benchmark: 100,000 characters, and
// one item held by exactly 20,000 of them over the six item tables, among
// 100,000 rows of other items. A third of the holders hold it in two tables,
// so the ranking both adds new holders and moves grown ones.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bench {

// Characters get ids 1 through this count; every fifth id, from 5 to 100,000, holds the ranked
// item, which gives the 20,000 holders below.
inline constexpr int kItemCharacters = 100'000;
inline constexpr int kItemHolders = 20'000;
// Kept as text and parsed with std::stoi where rows are written, so FLD_INDEX stores the integer.
inline constexpr const char* kRankedItem = "7";

namespace detail {

// On failure sqlite's message is freed and rethrown as std::runtime_error, which still lets the
// caller's Closer close the database.
inline void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "unknown failure";
        sqlite3_free(error);
        throw std::runtime_error("item fixture: " + text);
    }
}

// Owns one prepared insert that is bound, stepped and reset for each row, so a table's rows do not
// reparse the SQL; copying is deleted so it is finalized once.
class Insert {
public:
    Insert(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
            throw std::runtime_error("item fixture: " + std::string(sqlite3_errmsg(db)));
    }
    ~Insert() { sqlite3_finalize(stmt_); }
    Insert(const Insert&) = delete;
    Insert& operator=(const Insert&) = delete;

    void item(const std::string& userId, int index, int makeIndex, int overlap) {
        sqlite3_bind_text(stmt_, 1, userId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt_, 2, index);
        sqlite3_bind_int(stmt_, 3, makeIndex);
        sqlite3_bind_int(stmt_, 4, overlap);
        step();
    }
    // The texts built here die when each bind call returns, so they are bound SQLITE_TRANSIENT for
    // sqlite to copy; the blob is read in place, and step runs before the caller changes it.
    void character(int id, const std::string& userId, const std::string& blob) {
        sqlite3_bind_int(stmt_, 1, id);
        sqlite3_bind_text(stmt_, 2, userId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt_, 3, ("acct" + std::to_string(id)).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt_, 4, ("角色" + std::to_string(id)).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt_, 5, id % 2);
        sqlite3_bind_int(stmt_, 6, id % 3);
        sqlite3_bind_int(stmt_, 7, id % 80);
        sqlite3_bind_blob(stmt_, 8, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
        step();
    }

private:
    // An insert yields no rows, so anything but SQLITE_DONE is a failure; the reset readies the
    // statement for the next row, whose parameters are all bound again.
    void step() {
        if (sqlite3_step(stmt_) != SQLITE_DONE) throw std::runtime_error("item fixture: insert");
        sqlite3_reset(stmt_);
    }
    sqlite3_stmt* stmt_ = nullptr;
};

// The stand-in compares text with its case-insensitive collation kv_ci and
// its indexes are built in it. The fixture's indexed texts are lower-case
// ASCII, on which case folding changes nothing, so a plain comparison that
// ignores trailing blanks orders them exactly as the stand-in does.
inline int compareLowerAscii(void*, int la, const void* a, int lb, const void* b) {
    std::string_view x(static_cast<const char*>(a), static_cast<std::size_t>(la));
    std::string_view y(static_cast<const char*>(b), static_cast<std::size_t>(lb));
    while (!x.empty() && x.back() == ' ') x.remove_suffix(1);
    while (!y.empty() && y.back() == ' ') y.remove_suffix(1);
    // Trailing blanks are trimmed first, so "u0000005 " and "u0000005" compare as 0.
    return x.compare(y);
}

// Zero-padded to seven digits, so id 42 becomes u0000042 and text order follows id order for every
// fixture id.
inline std::string userIdOf(int id) {
    char text[16];
    std::snprintf(text, sizeof text, "u%07d", id);
    return text;
}

}  // namespace detail

// Writes DIR/NAME.db.
inline void createItemDatabase(const std::string& dir, const std::string& name) {
    using detail::exec;
    sqlite3* db = nullptr;
    const std::string file = dir + "/" + name + ".db";
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("item fixture: cannot create " + file);
    }
    struct Closer {
        sqlite3* db;
        ~Closer() { sqlite3_close(db); }
    } closer{db};
    // Registered before the indexes below name collate kv_ci, which sqlite cannot build without
    // it.
    sqlite3_create_collation(db, "kv_ci", SQLITE_UTF8, nullptr, detail::compareLowerAscii);
    // No journal, no sync and one transaction for the whole load, committed at the end.
    exec(db, "pragma journal_mode=off; pragma synchronous=off; begin");
    exec(db,
         "create table TBL_CHARACTER (FLD_ID int, FLD_USERID varchar(20), FLD_ACCOUNT "
         "varchar(20), FLD_CHARACTER nvarchar(30), FLD_SEX tinyint, FLD_JOB tinyint, FLD_LEVEL "
         "int, FLD_MONEY varbinary(400))");
    const char* const tables[] = {"TBL_ITEM_BODY",   "TBL_ITEM_BAG",  "TBL_ITEM_STORAGE",
                                  "TBL_ITEM_PAIMAI", "TBL_HERO_BODY", "TBL_HERO_BAG"};
    for (const char* table : tables)
        exec(db, std::string("create table ") + table +
                     " (FLD_USERID varchar(20), FLD_INDEX int, FLD_MAKEINDEX int, FLD_OVERLAP "
                     "smallint)");
    {
        detail::Insert character(db, "insert into TBL_CHARACTER values (?,?,?,?,?,?,?,?)");
        // 400 zero bytes whose first two take the low 16 bits of each id: id 300 writes 44, then
        // 1.
        std::string money(400, '\0');
        for (int id = 1; id <= kItemCharacters; ++id) {
            money[0] = static_cast<char>(id);
            money[1] = static_cast<char>(id >> 8);
            character.character(id, detail::userIdOf(id), money);
        }
    }
    // Counts across all six tables, so each row gets its own FLD_MAKEINDEX: 100,000 other-item
    // rows plus 26,666 ranked rows end at 126,666.
    int makeIndex = 0;
    const int ranked = std::stoi(kRankedItem);
    for (int t = 0; t < 6; ++t) {
        detail::Insert item(db, std::string("insert into ") + tables[t] + " values (?,?,?,?)");
        for (int id = 1; id <= kItemCharacters; ++id) {
            // Each id lands in the one table where id % 6 == t, with item 100 + id % 997, which
            // never reaches the ranked item.
            if (id % 6 == t) item.item(detail::userIdOf(id), 100 + id % 997, ++makeIndex, 1);
            if (id % 5 != 0) continue;  // every fifth character holds the ranked item
            const int holder = id / 5;
            // Holder 6 (id 30) goes to table 0 and, as a multiple of 3, also to table 1; holder 4
            // (id 20) only to table 4, with overlap 0 because holder % 4 is 0.
            const bool here = holder % 6 == t || (holder % 3 == 0 && (holder + 1) % 6 == t);
            if (here)
                item.item(detail::userIdOf(id), ranked, ++makeIndex, holder % 4 ? holder % 50 : 0);
        }
    }
    // Built after all rows are in, so the inserts do not maintain them.
    exec(db, "create index IX_TBL_CHARACTER_USERID on TBL_CHARACTER (FLD_USERID collate kv_ci)");
    for (const char* table : tables) {
        exec(db, std::string("create index IX_") + table + "_USERID on " + table +
                     " (FLD_USERID collate kv_ci)");
        exec(db, std::string("create index IX_") + table + "_INDEX on " + table +
                     " (FLD_INDEX collate kv_ci)");
    }
    exec(db, "commit");
}

}  // namespace bench
