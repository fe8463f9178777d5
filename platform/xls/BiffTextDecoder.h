// Text in the records a reader meets: BIFF8 strings (UTF-16, or one byte per
// character when "compressed"), possibly continued across Continue records,
// and BIFF5 byte strings in the workbook's code page. All come out as UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/xls/BiffRecordReader.h"

namespace xls {

// A BIFF8 string whose character count has already been read: the flags
// byte, the characters (taking up each continuation's own flags byte when
// the characters run into the next part), then any formatting runs and
// phonetic data, which are skipped.
std::string readBiff8Characters(FieldReader& in, std::size_t count);

// Decodes BIFF5 byte strings by the CodePage record's value.
class CodePageDecoder {
public:
    explicit CodePageDecoder(std::uint16_t codePage = 1252) : m_codePage(codePage) {}
    // Falls back to Latin-1 for a code page the system cannot convert.
    std::string toUtf8(std::span<const std::uint8_t> bytes) const;

private:
    std::uint16_t m_codePage;
};

}  // namespace xls
