// Text as BIFF8 stores it.
#include "platform/xls/BiffText.h"

#include <algorithm>
#include <stdexcept>

namespace xls {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i; kReplacement when invalid.
char32_t decodeOne(std::string_view text, std::size_t& i) {
    // The lead byte sets how many continuation bytes follow (1 for 110xxxxx, 2 for 1110xxxx, 3 for
    // 11110xxx) and the smallest code point that length may carry.
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) return lead;
    int extra = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
        // A stray continuation byte, or a lead of 0xF8 and up, uses up just that one byte.
        return kReplacement;
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= text.size()) return kReplacement;
        const auto next = static_cast<unsigned char>(text[i]);
        // i stays on the bad byte, so the next call reads it as a new lead.
        if ((next & 0xC0) != 0x80) return kReplacement;
        cp = (cp << 6) | (next & 0x3F);
        ++i;
    }
    // Rejects overlong forms (C0 80 gives 0, below 0x80), values past U+10FFFF and surrogate
    // halves.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
}

void writeFlagsAndCharacters(BiffStream& out, std::u16string_view text) {
    // The string is compressed only when every unit is 0xFF or below; a single higher unit
    // switches the whole string to two bytes per character.
    const bool oneByte = fitsInOneByte(text);
    out.u8(oneByte ? 0x00 : 0x01);  // fHighByte
    writeCharacters(out, text, oneByte);
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string result;
    // The output never holds more units than the input has bytes, so this reserve is always
    // enough.
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = decodeOne(text, i);
        if (cp >= 0x10000) {
            // For U+1F600, v = 0xF600, which gives 0xD83D and then 0xDE00.
            const char32_t v = cp - 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            result.push_back(static_cast<char16_t>(cp));
        }
    }
    return result;
}

bool fitsInOneByte(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c <= 0xFF; });
}

void writeCharacters(BiffStream& out, std::u16string_view text, bool oneByte) {
    for (const char16_t c : text) {
        if (oneByte) {
            out.u8(static_cast<std::uint8_t>(c));
        } else {
            out.u16(c);
        }
    }
}

void writeShortString(BiffStream& out, std::u16string_view text) {
    // The limit counts UTF-16 units, with a surrogate pair counting as two, and it is checked
    // before anything is written.
    if (text.size() > 0xFF) throw std::length_error("short BIFF string too long");
    out.u8(static_cast<std::uint8_t>(text.size()));
    writeFlagsAndCharacters(out, text);
}

void writeString(BiffStream& out, std::u16string_view text) {
    if (text.size() > 0xFFFF) throw std::length_error("BIFF string too long");
    out.u16(static_cast<std::uint16_t>(text.size()));
    writeFlagsAndCharacters(out, text);
}

}  // namespace xls
