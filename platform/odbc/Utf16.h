// Strict UTF-8 to UTF-16 for the text that goes to the driver.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace db {

// The UTF-16 form of `utf8`, or nullopt when it is not well-formed UTF-8:
// an overlong form, a surrogate, a code point above U+10FFFF, a truncated
// sequence or a stray continuation byte. Such text is refused rather than
// repaired, since a lenient decoder lets "C0 A7" pass a check for "'".
std::optional<std::u16string> utf16FromUtf8(std::string_view utf8);

}  // namespace db
