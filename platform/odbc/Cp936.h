// Decoding of code page 936 (GBK as Windows and SQL Server define it) into
// UTF-8. The driver's own conversion maps this code page to GB18030, which
// rejects bytes that GBK text holds, such as 0x80 for the euro sign; so the
// layer fetches such text as bytes and decodes it here.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

namespace db {

class Cp936Decoder {
public:
    Cp936Decoder();
    ~Cp936Decoder();
    Cp936Decoder(const Cp936Decoder&) = delete;
    Cp936Decoder& operator=(const Cp936Decoder&) = delete;

    // Replaces out with the UTF-8 form of the bytes; a byte that starts no
    // valid character becomes U+FFFD.
    void decode(std::string_view bytes, std::string& out);

private:
    iconv_t m_cd;
};

}  // namespace db
