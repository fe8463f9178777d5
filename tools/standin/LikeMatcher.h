// SQL Server's like: % for any run, _ for one character, [abc], [a-c] and
// [^abc] for one character of (or not of) a set; case-insensitive as under a
// CI collation. Registered in SQLite as like(), which SQLite's LIKE operator calls.
#pragma once

#include <optional>
#include <string_view>

struct sqlite3;

namespace standin {

bool likeMatches(std::string_view text, std::string_view pattern,
                 std::optional<char32_t> escape = std::nullopt);

// Replaces SQLite's like() (two and three arguments) on the connection.
void registerLike(sqlite3* db);

}  // namespace standin
