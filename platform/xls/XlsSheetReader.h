// Reads the first worksheet of a legacy Excel workbook: BIFF8 (Excel 97-2003)
// and BIFF5/7 (Excel 5.0/95) in a compound document, giving each cell as the
// text a user sees. Damaged files of any kind fail with XlsReadError; every
// length and offset in the file is checked before use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <utility>

#include "platform/xls/BiffRecordReader.h"

namespace xls {

// The shortest decimal text that reads back as the same number, in plain
// notation: 1433 gives "1433", 2.5 gives "2.5", 0.0001 gives "0.0001"; never
// an exponent.
std::string numberText(double value);

class XlsSheetReader {
public:
    // Reads the whole first worksheet. Throws XlsReadError when the file
    // cannot be read as such a workbook.
    explicit XlsSheetReader(const std::filesystem::path& path);
    // The same from the bytes of a workbook stream ("Workbook" or "Book").
    explicit XlsSheetReader(std::span<const std::uint8_t> workbookStream);
    // The same from the bytes of a whole file, read beforehand.
    static XlsSheetReader fromDocument(std::span<const std::uint8_t> document);

    std::uint32_t rowCount() const { return m_rows; }
    std::uint32_t columnCount() const { return m_columns; }

    // A text cell's text, a number's numberText(), a formula's last result,
    // TRUE/FALSE, or an error such as #N/A; "" for an empty or absent cell.
    std::string cellText(std::uint32_t row, std::uint32_t column) const;

private:
    void read(std::span<const std::uint8_t> stream);

    std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> m_cells;
    std::uint32_t m_rows = 0;
    std::uint32_t m_columns = 0;
};

}  // namespace xls
