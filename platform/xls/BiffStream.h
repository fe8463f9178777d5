// Byte-level writer for BIFF8 records: little-endian fields inside records
// framed by a 2-byte type and a 2-byte body length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace xls {

// Largest record body BIFF8 allows; longer data goes on in Continue records.
inline constexpr std::size_t kMaxRecordBody = 8224;

class BiffStream {
public:
    // basePosition: where this buffer's first byte lands in the workbook
    // stream, so that position() gives the offsets records refer to.
    explicit BiffStream(std::size_t basePosition = 0) : m_base(basePosition) {}

    std::size_t position() const { return m_base + m_bytes.size(); }

    // Writes the record header; the length is filled in by endRecord().
    void beginRecord(std::uint16_t type);
    // Throws std::length_error when the body exceeds kMaxRecordBody.
    void endRecord();
    std::size_t recordBodySize() const;
    // Position of the current record's header.
    std::size_t recordStart() const { return m_base + m_recordStart; }

    // A record with an empty body.
    void emptyRecord(std::uint16_t type);

    void u8(std::uint8_t value);
    void u16(std::uint16_t value);
    void u32(std::uint32_t value);
    void f64(double value);
    void raw(std::span<const std::uint8_t> bytes);
    void zeros(std::size_t count);

    // Overwrites an earlier 32-bit field, given by its stream position.
    void patchU32(std::size_t position, std::uint32_t value);

    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    std::vector<std::uint8_t> take() { return std::move(m_bytes); }

private:
    std::size_t m_base;
    std::size_t m_recordStart = 0;
    bool m_inRecord = false;
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace xls
