// Text as BIFF8 stores it: UTF-16 code units, written one byte per character
// ("compressed") when every unit fits in a byte, as Excel does.
#pragma once

#include <string>
#include <string_view>

#include "platform/xls/BiffStream.h"

namespace xls {

// Invalid UTF-8 sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

bool fitsInOneByte(std::u16string_view text);

// Writes the characters only, in the given width.
void writeCharacters(BiffStream& out, std::u16string_view text, bool oneByte);

// ShortXLUnicodeString: 1-byte length, flags, characters (at most 255).
void writeShortString(BiffStream& out, std::u16string_view text);
// XLUnicodeString: 2-byte length, flags, characters.
void writeString(BiffStream& out, std::u16string_view text);

}  // namespace xls
