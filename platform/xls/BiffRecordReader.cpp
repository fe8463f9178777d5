// Bounds-checked reading of BIFF records and their fields.
#include "platform/xls/BiffRecordReader.h"

#include <bit>

namespace xls {

BiffRecordReader::BiffRecordReader(std::span<const std::uint8_t> stream, std::size_t position)
    : m_stream(stream), m_position(position) {
    // A position equal to the size is allowed, and leaves the reader at the end.
    if (position > stream.size()) throw XlsReadError("record position outside the stream");
}

std::optional<std::uint16_t> BiffRecordReader::peekType() const {
    // Needs only a complete 4-byte header; the body length is not checked here.
    if (m_stream.size() - m_position < 4) return std::nullopt;
    return static_cast<std::uint16_t>(m_stream[m_position] | (m_stream[m_position + 1] << 8));
}

std::optional<BiffRecord> BiffRecordReader::next() {
    const std::size_t left = m_stream.size() - m_position;
    if (left == 0) return std::nullopt;
    // Zero bytes left is the normal end; one to three bytes left is a broken header.
    if (left < 4) throw XlsReadError("truncated record header");
    const auto type =
        static_cast<std::uint16_t>(m_stream[m_position] | (m_stream[m_position + 1] << 8));
    // A little-endian u16, so a body is at most 65535 bytes long.
    const std::size_t length = m_stream[m_position + 2] | (m_stream[m_position + 3] << 8);
    // left is at least 4 here, so left - 4 cannot wrap.
    if (left - 4 < length) throw XlsReadError("truncated record");
    BiffRecord record{type, m_stream.subspan(m_position + 4, length)};
    m_position += 4 + length;
    return record;
}

// Steps over exhausted parts, including empty ones, before reading.
void FieldReader::ensureByte() {
    while (m_part < m_parts.size() && m_offset == m_parts[m_part].size()) {
        // A field may run on into the next part only where the format allows
        // it; callers that need a boundary call nextPart() themselves.
        ++m_part;
        m_offset = 0;
    }
    if (m_part >= m_parts.size()) throw XlsReadError("record too short");
}

std::uint8_t FieldReader::u8() {
    ensureByte();
    return m_parts[m_part][m_offset++];
}

std::uint16_t FieldReader::u16() {
    // The low byte is read in its own statement because the order in which the operands of | are
    // evaluated is unspecified.
    const std::uint16_t low = u8();
    return static_cast<std::uint16_t>(low | (u8() << 8));
}

std::uint32_t FieldReader::u32() {
    const std::uint32_t low = u16();
    return low | (static_cast<std::uint32_t>(u16()) << 16);
}

double FieldReader::f64() {
    const std::uint64_t low = u32();
    return std::bit_cast<double>(low | (static_cast<std::uint64_t>(u32()) << 32));
}

void FieldReader::skip(std::size_t count) {
    while (count > 0) {
        ensureByte();
        // A skip may cross into later parts, one part at a time.
        const std::size_t step = std::min(count, m_parts[m_part].size() - m_offset);
        m_offset += step;
        count -= step;
    }
}

std::size_t FieldReader::remainingInPart() const {
    return m_part < m_parts.size() ? m_parts[m_part].size() - m_offset : 0;
}

// True only when the current part and every later part have no bytes left.
bool FieldReader::atEnd() const {
    for (std::size_t part = m_part; part < m_parts.size(); ++part) {
        if ((part == m_part ? m_parts[part].size() - m_offset : m_parts[part].size()) > 0)
            return false;
    }
    return true;
}

void FieldReader::nextPart() {
    // Any bytes left in the current part are dropped by the move.
    if (m_part + 1 >= m_parts.size()) throw XlsReadError("string runs past its record");
    ++m_part;
    m_offset = 0;
}

}  // namespace xls
