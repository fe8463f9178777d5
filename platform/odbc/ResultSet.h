// The result of one statement (or one block of it), held compactly: every row of every
// column lies in one contiguous buffer, each cell a 4-byte length (or the
// NULL mark) followed by its bytes, so a large result costs little more than
// its data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/odbc/DbValue.h"

namespace db {

enum class ColumnKind : std::uint8_t { Integer, Real, Text, Binary, DateTime };

struct ResultColumn {
    std::string name;
    ColumnKind kind = ColumnKind::Text;
};

// One cell as stored: its kind, whether it is NULL, and its bytes.
struct Cell {
    ColumnKind kind;
    bool null;
    std::string_view bytes;
};

class ResultSet {
public:
    explicit ResultSet(std::vector<ResultColumn> columns);

    const std::vector<ResultColumn>& columns() const { return m_columns; }
    int fieldIndex(std::string_view name) const;  // ASCII case-insensitive; -1 when absent
    std::size_t rowCount() const { return m_rowStart.size(); }
    std::size_t bytesHeld() const;  // buffer capacity plus row index

    Cell cell(std::size_t row, int column) const;
    Value value(std::size_t row, int column) const;

    // Building, one row at a time: beginRow, one add per column, in order.
    void beginRow();
    void addNull();
    void addInteger(std::int64_t value);
    void addReal(double value);
    void addBytes(const void* data, std::size_t size);  // text (UTF-8) or binary
    void addDateTime(const DateTime& value);
    void shrinkToFit();
    // Drops every row but keeps the buffers, for reading the next block.
    void clearRows();

private:
    struct FreeDeleter {
        void operator()(char* p) const noexcept { std::free(p); }
    };
    void append(const void* data, std::size_t size);
    void reserveMore(std::size_t size);

    std::vector<ResultColumn> m_columns;
    // Grown with realloc, which moves large blocks by remapping pages instead
    // of copying them, so growth never needs the old and the new block at once.
    std::unique_ptr<char, FreeDeleter> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    std::vector<std::uint64_t> m_rowStart;
};

}  // namespace db
