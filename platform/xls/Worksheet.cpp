// The cells of one worksheet to be written.
#include "platform/xls/Worksheet.h"

#include <stdexcept>

namespace xls {

Worksheet::Key Worksheet::checkedKey(std::uint32_t row, std::uint16_t column) {
    // Row 65535 and column 255 are the last ones accepted; 65536 or 256 throws before the map is
    // touched.
    if (row >= kMaxRows || column >= kMaxColumns) throw std::out_of_range("cell outside the sheet");
    return {row, column};
}

void Worksheet::setText(std::uint32_t row, std::uint16_t column, std::string text) {
    const Key key = checkedKey(row, column);
    if (text.empty()) {
        // Setting an empty text removes whatever cell was there, whether text or number.
        m_cells.erase(key);
    } else {
        m_cells.insert_or_assign(key, std::move(text));
    }
}

void Worksheet::setNumber(std::uint32_t row, std::uint16_t column, double value) {
    m_cells.insert_or_assign(checkedKey(row, column), value);
}

}  // namespace xls
