// Code page 936 to UTF-8 through the C library's converter.
#include "platform/odbc/Cp936.h"

#include <algorithm>
#include <cerrno>

#include "platform/odbc/DbError.h"

namespace db {

Cp936Decoder::Cp936Decoder() : m_cd(iconv_open("UTF-8", "CP936")) {
    if (m_cd == reinterpret_cast<iconv_t>(-1)) throw DbError("C库没有代码页936（GBK）的转换器。");
}

Cp936Decoder::~Cp936Decoder() { iconv_close(m_cd); }

void Cp936Decoder::decode(std::string_view bytes, std::string& out) {
    out.clear();
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; })) {
        out.assign(bytes);
        return;
    }
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    // At most 3 UTF-8 bytes per byte of input (U+FFFD for a lone byte).
    out.resize(bytes.size() * 3);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* to = out.data();
    std::size_t toLeft = out.size();
    while (inLeft > 0) {
        if (iconv(m_cd, &in, &inLeft, &to, &toLeft) != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) break;  // cannot happen with the room reserved above
        // EILSEQ or EINVAL: an invalid or cut-off sequence; replace one byte.
        static constexpr char kReplacement[] = "\xEF\xBF\xBD";
        to = std::copy(kReplacement, kReplacement + 3, to);
        toLeft -= 3;
        ++in;
        --inLeft;
    }
    out.resize(out.size() - toLeft);
}

}  // namespace db
