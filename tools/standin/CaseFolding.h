// Case folding as a case-insensitive SQL Server collation applies it to '='
// and like: Latin, Greek, Cyrillic and full-width letters fold to lower case.
#pragma once

#include <string_view>

namespace standin {

char32_t foldCase(char32_t codePoint);

// Compares two UTF-8 texts case-insensitively, ignoring trailing blanks as
// SQL Server's '=' does; returns <0, 0 or >0.
int compareCaseInsensitive(std::string_view a, std::string_view b);

}  // namespace standin
