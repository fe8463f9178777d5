// Compact storage of a whole result.
#include "platform/odbc/ResultSet.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/odbc/DbError.h"

namespace db {

namespace {

// The length value that marks a NULL cell. A real value may therefore never be this long, which is
// why addBytes rejects any size of 4 GB or more.
constexpr std::uint32_t kNullMark = 0xFFFFFFFFu;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

}  // namespace

ResultSet::ResultSet(std::vector<ResultColumn> columns) : m_columns(std::move(columns)) {}

// A linear scan that returns the first matching column, so with duplicate names the earliest one
// wins.
int ResultSet::fieldIndex(std::string_view name) const {
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        if (equalsIgnoringCase(m_columns[i].name, name)) return static_cast<int>(i);
    return -1;
}

std::size_t ResultSet::bytesHeld() const {
    return m_capacity + m_rowStart.capacity() * sizeof(std::uint64_t);
}

Cell ResultSet::cell(std::size_t row, int column) const {
    // The row index is checked with at(), which throws std::out_of_range. Within the row the cells
    // are walked from the first, skipping each payload by its length, so reaching column k costs k
    // steps.
    const char* p = m_data.get() + m_rowStart.at(row);
    for (int i = 0;; ++i) {
        std::uint32_t length;
        std::memcpy(&length, p, sizeof length);
        p += sizeof length;
        const bool null = length == kNullMark;
        if (i == column)
            return {m_columns[static_cast<std::size_t>(column)].kind, null,
                    null ? std::string_view{} : std::string_view(p, length)};
        if (!null) p += length;
    }
}

Value ResultSet::value(std::size_t row, int column) const {
    const Cell c = cell(row, column);
    if (c.null) return Null{};
    switch (c.kind) {
        case ColumnKind::Integer: {
            std::int64_t v;
            // The payload follows a 4-byte length at any offset, so it is copied out with memcpy
            // rather than read in place.
            std::memcpy(&v, c.bytes.data(), sizeof v);
            return v;
        }
        case ColumnKind::Real: {
            double v;
            std::memcpy(&v, c.bytes.data(), sizeof v);
            return v;
        }
        case ColumnKind::Text:
            return std::string(c.bytes);
        case ColumnKind::Binary:
            return Bytes(c.bytes.begin(), c.bytes.end());
        case ColumnKind::DateTime: {
            DateTime v;
            std::memcpy(&v, c.bytes.data(), sizeof v);
            return v;
        }
    }
    return Null{};
}

void ResultSet::beginRow() { m_rowStart.push_back(m_size); }

void ResultSet::addNull() { append(&kNullMark, sizeof kNullMark); }

void ResultSet::addInteger(std::int64_t value) { addBytes(&value, sizeof value); }

void ResultSet::addReal(double value) { addBytes(&value, sizeof value); }

void ResultSet::addDateTime(const DateTime& value) { addBytes(&value, sizeof value); }

void ResultSet::addBytes(const void* data, std::size_t size) {
    // 4 GB (4294967295 bytes) would collide with kNullMark.
    if (size >= kNullMark) throw DbError("无法容纳4 GB或更大的值。");
    const auto length = static_cast<std::uint32_t>(size);
    // Reserves room for the length and the payload in one step, so the two appends below do not
    // each grow the buffer.
    reserveMore(sizeof length + size);
    append(&length, sizeof length);
    append(data, size);
}

void ResultSet::append(const void* data, std::size_t size) {
    reserveMore(size);
    if (size) std::memcpy(m_data.get() + m_size, data, size);
    m_size += size;
}

void ResultSet::reserveMore(std::size_t size) {
    if (m_size + size <= m_capacity) return;
    // The first growth gives 4096 bytes; after that the buffer grows by half, or to the exact need
    // if that is larger. With capacity 4096 and 4100 bytes needed, the new capacity is 6144.
    std::size_t capacity = m_capacity < 4096 ? 4096 : m_capacity + m_capacity / 2;
    if (capacity < m_size + size) capacity = m_size + size;
    char* grown = static_cast<char*>(std::realloc(m_data.get(), capacity));
    // On failure realloc leaves the old block in place, and m_data still owns it.
    if (!grown) throw std::bad_alloc();
    (void)m_data.release();
    m_data.reset(grown);
    m_capacity = capacity;
}

void ResultSet::clearRows() {
    // The buffer keeps its capacity, so the next block is written without new allocations.
    m_size = 0;
    m_rowStart.clear();
}

void ResultSet::shrinkToFit() {
    m_rowStart.shrink_to_fit();
    // Skipped when empty, since a zero-size realloc is implementation-defined. If the shrinking
    // realloc fails, the larger block is simply kept.
    if (m_size == 0 || m_size == m_capacity) return;
    if (char* shrunk = static_cast<char*>(std::realloc(m_data.get(), m_size))) {
        (void)m_data.release();
        m_data.reset(shrunk);
        m_capacity = m_size;
    }
}

}  // namespace db
