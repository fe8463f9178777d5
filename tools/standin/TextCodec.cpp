// UTF-8, UTF-16LE and code page 936 conversions for the wire.
#include "TextCodec.h"

#include <cerrno>
#include <stdexcept>

namespace standin {

// The lead byte decides how many continuation bytes follow (0 to 3) and which of its low bits
// start the code point. Each continuation byte then adds six bits. Example: E4 B8 AD gives 4, then
// 0x138, then 0x4E2D. Lead bytes 0x80–0xBF and 0xF8–0xFF each give one U+FFFD and advance by one
// byte.
std::vector<char32_t> decodeUtf8(std::string_view utf8) {
    std::vector<char32_t> out;
    // A code point never takes fewer than one byte, so the input size bounds the output.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        int extra = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // A sequence cut off by the end of input gives a single U+FFFD, and decoding stops there.
        if (i + extra >= utf8.size()) {
            out.push_back(0xFFFD);
            break;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(utf8[i + k]);
            if ((c & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        // Only the lead byte is replaced. Decoding resumes at the next byte, so any stray
        // continuation bytes there get their own U+FFFD.
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // Four-byte forms can reach past Unicode; for example, F4 90 80 80 decodes to 0x110000 and
        // becomes U+FFFD.
        out.push_back(cp > 0x10FFFF ? 0xFFFD : cp);
        i += extra + 1;
    }
    return out;
}

// Picks the one-to-four-byte form from the value's range. Example: 0x4E2D gives E4 B8 AD. The
// four-byte form carries 21 bits.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {
void putUnit(std::string& out, std::uint16_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}
}  // namespace

std::size_t appendUtf16le(std::string& out, std::string_view utf8) {
    std::size_t units = 0;
    // Fast path for pure ASCII: each byte becomes one unit with a zero high byte, decodeUtf8 is
    // skipped, and the unit count equals the byte count.
    bool ascii = true;
    for (char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        for (char c : utf8) putUnit(out, static_cast<unsigned char>(c));
        return utf8.size();
    }
    for (char32_t cp : decodeUtf8(utf8)) {
        // A supplementary code point becomes a surrogate pair. Example: U+1F600 minus 0x10000 is
        // 0xF600, giving high unit D83D and low unit DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            putUnit(out, static_cast<std::uint16_t>(0xD800 | (cp >> 10)));
            putUnit(out, static_cast<std::uint16_t>(0xDC00 | (cp & 0x3FF)));
            units += 2;
        } else {
            putUnit(out, static_cast<std::uint16_t>(cp));
            ++units;
        }
    }
    // The count is in UTF-16 units, not bytes or code points. putBVarchar and putUsVarchar write
    // it as their length prefix.
    return units;
}

// Reads little-endian units two bytes at a time; an odd trailing byte is ignored. A high surrogate
// followed by a low one becomes one code point, and any surrogate without its partner becomes
// U+FFFD.
std::string utf16leToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() / 2);
    auto unitAt = [&](std::size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t unit = unitAt(i);
        // i + 3 < size makes sure the following unit has both of its bytes.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
            char32_t low = unitAt(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        appendUtf8(out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return out;
}

// glibc's CP936 maps 0x80 to the euro sign, as Microsoft's code page 936 does.
Cp936Encoder::Cp936Encoder() : cd_(iconv_open("CP936", "UTF-8")) {
    if (cd_ == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv has no CP936 converter");
}

Cp936Encoder::~Cp936Encoder() { iconv_close(cd_); }

// Pure ASCII input is copied byte for byte without calling iconv. Otherwise the output buffer is
// sized at twice the input plus four and trimmed afterwards.
void Cp936Encoder::encode(std::string_view utf8, std::string& out) {
    out.clear();
    bool ascii = true;
    for (char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        out.assign(utf8);
        return;
    }
    out.resize(utf8.size() * 2 + 4);
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* dst = out.data();
    std::size_t outLeft = out.size();
    // A call with null buffers resets the conversion state, so nothing carries over from an
    // earlier encode.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0) {
        // Success means all input was converted. An error other than an illegal or incomplete
        // sequence ends conversion and keeps what was written so far.
        if (iconv(cd_, &in, &inLeft, &dst, &outLeft) != static_cast<std::size_t>(-1)) break;
        if (errno != EILSEQ && errno != EINVAL) break;
        // Skip one character the code page cannot hold and put '?' in its place.
        std::size_t skip = 1;
        while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
        in += skip;
        // A four-byte character such as F0 9F 98 80 skips all four bytes and yields a single '?'.
        inLeft -= skip;
        // If there is no room left for the '?', conversion stops.
        if (outLeft == 0) break;
        *dst++ = '?';
        --outLeft;
    }
    out.resize(out.size() - outLeft);
}

}  // namespace standin
