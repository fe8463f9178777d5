// Text conversions the wire needs: UTF-8 (as SQLite stores text) to and from
// UTF-16LE (nvarchar and every protocol string), and to code page 936 (varchar
// under the Chinese_PRC collation).
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// Decodes UTF-8 into code points; malformed bytes become U+FFFD.
std::vector<char32_t> decodeUtf8(std::string_view utf8);
void appendUtf8(std::string& out, char32_t codePoint);

// Appends the UTF-16LE form of the text; returns the number of UTF-16 units written.
std::size_t appendUtf16le(std::string& out, std::string_view utf8);
std::string utf16leToUtf8(std::string_view bytes);

// Converts UTF-8 to code page 936. Characters the code page lacks become '?'.
// One instance per thread: the underlying iconv state is not shared.
class Cp936Encoder {
public:
    Cp936Encoder();
    ~Cp936Encoder();
    Cp936Encoder(const Cp936Encoder&) = delete;
    Cp936Encoder& operator=(const Cp936Encoder&) = delete;

    // Replaces the contents of out with the encoded text.
    void encode(std::string_view utf8, std::string& out);

private:
    iconv_t cd_;
};

}  // namespace standin
