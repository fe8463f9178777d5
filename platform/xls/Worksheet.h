// The cells of one worksheet to be written: texts (UTF-8) and numbers,
// addressed by row and column from 0, within the limits of the legacy format.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>

namespace xls {

using CellValue = std::variant<std::string, double>;

class Worksheet {
public:
    static constexpr std::uint32_t kMaxRows = 65536;
    static constexpr std::uint16_t kMaxColumns = 256;

    // An empty text leaves no cell, as in a spreadsheet program.
    // Both throw std::out_of_range outside the sheet's limits.
    void setText(std::uint32_t row, std::uint16_t column, std::string text);
    void setNumber(std::uint32_t row, std::uint16_t column, double value);

    // Cells in row order, then column order.
    using Key = std::pair<std::uint32_t, std::uint16_t>;
    const std::map<Key, CellValue>& cells() const { return m_cells; }

private:
    static Key checkedKey(std::uint32_t row, std::uint16_t column);
    std::map<Key, CellValue> m_cells;
};

}  // namespace xls
