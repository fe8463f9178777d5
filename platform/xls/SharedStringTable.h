// The workbook's shared strings: every text cell refers to one entry by
// index. Written as the SST record, split into Continue records when long,
// followed by the ExtSST index that Excel uses to find strings quickly.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/xls/BiffStream.h"

namespace xls {

class SharedStringTable {
public:
    // Index of the text, adding it when new; counts one more reference.
    std::uint32_t add(const std::u16string& text);

    std::uint32_t totalReferences() const { return m_total; }
    std::size_t uniqueCount() const { return m_strings.size(); }

    // Writes SST with its Continue records, then ExtSST.
    void write(BiffStream& out) const;

private:
    struct BucketStart {
        std::uint32_t streamPosition;
        std::uint16_t offsetInRecord;
    };
    std::vector<BucketStart> writeSst(BiffStream& out, std::size_t stringsPerBucket) const;
    std::size_t stringsPerBucket() const;

    std::vector<std::u16string> m_strings;
    std::unordered_map<std::u16string, std::uint32_t> m_index;
    std::uint32_t m_total = 0;
};

}  // namespace xls
