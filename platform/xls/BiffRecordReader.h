// Bounds-checked reading of BIFF records and of the fields inside them: every
// length in a damaged file is checked before it is trusted, and anything that
// does not fit throws XlsReadError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace xls {

class XlsReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BiffRecord {
    std::uint16_t type;
    std::span<const std::uint8_t> body;
};

// Walks the records of a workbook stream from a position on.
class BiffRecordReader {
public:
    BiffRecordReader(std::span<const std::uint8_t> stream, std::size_t position);
    // The next record, or nothing at the end of the stream.
    std::optional<BiffRecord> next();
    // The type of the record next() would return, if any.
    std::optional<std::uint16_t> peekType() const;

private:
    std::span<const std::uint8_t> m_stream;
    std::size_t m_position;
};

// Little-endian fields of one record body, or of a record continued in
// Continue records; crossing from one part into the next is explicit.
class FieldReader {
public:
    explicit FieldReader(std::span<const std::uint8_t> body) : m_parts{body} {}
    explicit FieldReader(std::vector<std::span<const std::uint8_t>> parts)
        : m_parts(std::move(parts)) {}

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    double f64();
    void skip(std::size_t count);

    // Bytes left in the current part.
    std::size_t remainingInPart() const;
    bool atEnd() const;
    // Moves to the start of the next part; throws when there is none.
    void nextPart();

private:
    void ensureByte();
    std::vector<std::span<const std::uint8_t>> m_parts;
    std::size_t m_part = 0;
    std::size_t m_offset = 0;
};

}  // namespace xls
