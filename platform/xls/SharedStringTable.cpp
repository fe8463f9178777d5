// The workbook's shared strings (SST, Continue, ExtSST).
#include "platform/xls/SharedStringTable.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "platform/xls/BiffRecords.h"
#include "platform/xls/BiffText.h"

namespace xls {

namespace {

// Bytes that come before each string's characters, used when deciding whether a string can still
// start in the current record.
constexpr std::size_t kStringHeader = 3;  // cch (2) + flags (1)
// Together with kMinStringsPerBucket this bounds ExtSST: stringsPerBucket picks a bucket size that
// keeps the number of buckets at or below 128 and never goes under 8 strings per bucket.
constexpr std::size_t kMaxBuckets = 128;
constexpr std::size_t kMinStringsPerBucket = 8;

}  // namespace

// Every call counts in m_total, but try_emplace inserts only an unseen text and gives it the next
// index. So add("a"), add("b"), add("a") returns 0, 1, 0 and leaves a total of 3 with 2 unique
// strings.
std::uint32_t SharedStringTable::add(const std::u16string& text) {
    ++m_total;
    const auto [it, inserted] =
        m_index.try_emplace(text, static_cast<std::uint32_t>(m_strings.size()));
    if (inserted) m_strings.push_back(text);
    return it->second;
}

std::size_t SharedStringTable::stringsPerBucket() const {
    // Example: 2000 strings give 2000 / 128 + 1 = 16 per bucket, and so 125 buckets. 100 strings
    // give 1, which is raised to 8.
    return std::max(kMinStringsPerBucket, m_strings.size() / kMaxBuckets + 1);
}

// A string's header never splits; its characters may, and each Continue
// record that carries the rest starts with the flags byte again.
std::vector<SharedStringTable::BucketStart> SharedStringTable::writeSst(
    BiffStream& out, std::size_t perBucket) const {
    std::vector<BucketStart> buckets;
    out.beginRecord(rec::kSst);
    out.u32(m_total);
    out.u32(static_cast<std::uint32_t>(m_strings.size()));
    for (std::size_t i = 0; i < m_strings.size(); ++i) {
        const std::u16string_view text = m_strings[i];
        const bool oneByte = fitsInOneByte(text);
        const std::size_t charSize = oneByte ? 1 : 2;
        const std::size_t firstChunk = text.empty() ? 0 : charSize;
        // An empty string needs only its header. Otherwise the header and at least one character
        // must fit, which also ensures that the loop's first pass below writes something.
        if (out.recordBodySize() + kStringHeader + firstChunk > kMaxRecordBody) {
            out.endRecord();
            out.beginRecord(rec::kContinue);
        }
        // Recorded after any switch to a Continue record, so the bucket points at where the
        // string's header is actually written.
        if (i % perBucket == 0) {
            buckets.push_back({static_cast<std::uint32_t>(out.position()),
                               static_cast<std::uint16_t>(out.position() - out.recordStart())});
        }
        out.u16(static_cast<std::uint16_t>(text.size()));
        out.u8(oneByte ? 0x00 : 0x01);
        std::size_t done = 0;
        while (true) {
            // Room is counted in whole characters; with two-byte characters, an odd leftover byte
            // stays unused.
            const std::size_t room = (kMaxRecordBody - out.recordBodySize()) / charSize;
            const std::size_t count = std::min(room, text.size() - done);
            writeCharacters(out, text.substr(done, count), oneByte);
            done += count;
            if (done == text.size()) break;
            out.endRecord();
            out.beginRecord(rec::kContinue);
            out.u8(oneByte ? 0x00 : 0x01);
        }
    }
    out.endRecord();
    return buckets;
}

void SharedStringTable::write(BiffStream& out) const {
    for (const auto& text : m_strings) {
        // Checked before anything is written, because the length goes out as a 16-bit count;
        // failing here leaves the stream untouched.
        if (text.size() > 0xFFFF) throw std::length_error("shared string too long");
    }
    const std::size_t perBucket = stringsPerBucket();
    const auto buckets = writeSst(out, perBucket);
    out.beginRecord(rec::kExtSst);
    out.u16(static_cast<std::uint16_t>(perBucket));
    for (const auto& bucket : buckets) {
        out.u32(bucket.streamPosition);
        out.u16(bucket.offsetInRecord);
        // The third field of each ExtSST entry is always written as zero.
        out.u16(0);
    }
    out.endRecord();
}

}  // namespace xls
