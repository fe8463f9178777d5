// Text in BIFF records, decoded to UTF-8.
#include "platform/xls/BiffTextDecoder.h"

#include <iconv.h>

#include <vector>

#include "platform/unicode/Utf16.h"

namespace xls {

namespace {

constexpr std::uint8_t kHighByte = 0x01;
constexpr std::uint8_t kExtended = 0x04;
constexpr std::uint8_t kRich = 0x08;

// iconv's name for a CodePage record's value.
std::string iconvName(std::uint16_t codePage) {
    switch (codePage) {
        case 367:
            return "ASCII";
        case 1200:
            return "UTF-16LE";
        case 10000:
        case 32768:  // Apple Roman, as older Excel versions write it
            return "MACINTOSH";
        case 32769:  // ANSI Latin I, as older Excel versions write it
            return "CP1252";
        case 65000:
            return "UTF-7";
        case 65001:
            return "UTF-8";
        default:
            return "CP" + std::to_string(codePage);
    }
}

std::string latin1ToUtf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (const auto byte : bytes) unicode::appendUtf8(out, byte);
    return out;
}

}  // namespace

std::string readBiff8Characters(FieldReader& in, std::size_t count) {
    const std::uint8_t flags = in.u8();
    bool highByte = (flags & kHighByte) != 0;
    const std::uint16_t runs = (flags & kRich) != 0 ? in.u16() : 0;
    const std::uint32_t phoneticBytes = (flags & kExtended) != 0 ? in.u32() : 0;

    std::u16string text;
    text.reserve(std::min<std::size_t>(count, 4096));
    while (text.size() < count) {
        if (in.remainingInPart() == 0) {
            in.nextPart();
            highByte = (in.u8() & kHighByte) != 0;
            continue;
        }
        const std::size_t charSize = highByte ? 2 : 1;
        const std::size_t available = in.remainingInPart() / charSize;
        if (available == 0) throw XlsReadError("character split across records");
        for (std::size_t n = std::min(available, count - text.size()); n > 0; --n) {
            text.push_back(highByte ? static_cast<char16_t>(in.u16()) : in.u8());
        }
    }
    in.skip(4 * static_cast<std::size_t>(runs));
    in.skip(phoneticBytes);
    return unicode::utf8FromUtf16(text);
}

std::string CodePageDecoder::toUtf8(std::span<const std::uint8_t> bytes) const {
    const iconv_t converter = ::iconv_open("UTF-8", iconvName(m_codePage).c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return latin1ToUtf8(bytes);
    std::vector<char> input(bytes.begin(), bytes.end());
    std::string out(bytes.size() * 4 + 4, '\0');
    char* inPtr = input.data();
    std::size_t inLeft = input.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    while (inLeft > 0) {
        if (::iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1))
            break;
        // An invalid or cut-off sequence: show U+FFFD for its first byte.
        if (outLeft < 3) break;
        *outPtr++ = '\xEF', *outPtr++ = '\xBF', *outPtr++ = '\xBD';
        outLeft -= 3;
        ++inPtr;
        --inLeft;
    }
    // Code pages such as 1258 hold back a letter until they see whether a
    // combining mark follows; the end of the string lets it out.
    ::iconv(converter, nullptr, nullptr, &outPtr, &outLeft);
    ::iconv_close(converter);
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace xls
