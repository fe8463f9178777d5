// Byte-level writer for BIFF8 records.
#include "platform/xls/BiffStream.h"

#include <bit>
#include <cassert>
#include <stdexcept>

namespace xls {

// Writes the 4-byte header with a zero length placeholder and remembers its offset, so endRecord
// can patch bytes 2 and 3; records cannot nest.
void BiffStream::beginRecord(std::uint16_t type) {
    assert(!m_inRecord);
    m_recordStart = m_bytes.size();
    m_inRecord = true;
    u16(type);
    u16(0);
}

std::size_t BiffStream::recordBodySize() const {
    // Counts the bytes after the 4-byte header: a header at offset 10 with 17 bytes written so far
    // gives 3.
    return m_inRecord ? m_bytes.size() - m_recordStart - 4 : 0;
}

void BiffStream::endRecord() {
    assert(m_inRecord);
    const std::size_t body = recordBodySize();
    // On this throw the record stays open and its length placeholder stays zero.
    if (body > kMaxRecordBody) throw std::length_error("BIFF record body too long");
    // The length is stored little-endian: a 300-byte body gives 0x2C, then 0x01.
    m_bytes[m_recordStart + 2] = static_cast<std::uint8_t>(body & 0xFF);
    m_bytes[m_recordStart + 3] = static_cast<std::uint8_t>(body >> 8);
    m_inRecord = false;
}

void BiffStream::emptyRecord(std::uint16_t type) {
    beginRecord(type);
    endRecord();
}

void BiffStream::u8(std::uint8_t value) { m_bytes.push_back(value); }

void BiffStream::u16(std::uint16_t value) {
    u8(static_cast<std::uint8_t>(value & 0xFF));
    u8(static_cast<std::uint8_t>(value >> 8));
}

void BiffStream::u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value & 0xFFFF));
    u16(static_cast<std::uint16_t>(value >> 16));
}

void BiffStream::f64(double value) {
    // The double's IEEE 754 bits go out as one little-endian 64-bit value, low word first.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    u32(static_cast<std::uint32_t>(bits & 0xFFFFFFFFu));
    u32(static_cast<std::uint32_t>(bits >> 32));
}

void BiffStream::raw(std::span<const std::uint8_t> bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
}

void BiffStream::zeros(std::size_t count) { m_bytes.insert(m_bytes.end(), count, 0); }

void BiffStream::patchU32(std::size_t position, std::uint32_t value) {
    // Positions are stream offsets: with a base of 512, position 520 patches buffer bytes 8 to 11.
    const std::size_t at = position - m_base;
    if (position < m_base || at + 4 > m_bytes.size())
        throw std::out_of_range("patch outside stream");
    for (int i = 0; i < 4; ++i) m_bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace xls
