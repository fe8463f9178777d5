// Conversions between UTF-8, the program's text, and UTF-16, the text of the
// ODBC driver's wide calls and of BIFF8 strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace unicode {

// The UTF-16 form of `utf8`, or nullopt when it is not well-formed UTF-8:
// an overlong form, a surrogate, a code point above U+10FFFF, a truncated
// sequence or a stray continuation byte. Such text is refused rather than
// repaired, since a lenient decoder lets "C0 A7" pass a check for "'".
std::optional<std::u16string> utf16FromUtf8(std::string_view utf8);

// The UTF-8 form of `utf16`. A surrogate without its partner (a text cut
// inside a pair) becomes U+FFFD.
std::string utf8FromUtf16(std::u16string_view utf16);

// Appends the UTF-8 form of one code point below U+110000.
void appendUtf8(std::string& out, char32_t code);

}  // namespace unicode
