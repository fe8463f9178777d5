// Builds the "Workbook" stream of a legacy Excel 97-2003 workbook (BIFF8)
// holding one worksheet: the globals Excel requires to open the file without
// repair (code page 1200, window, fonts, formats, cell styles, sheet entry,
// shared strings), then the sheet with its row blocks, index and window.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/xls/Worksheet.h"

namespace xls {

// Whole numbers that fit go into RK cells, other numbers into Number cells,
// texts into LabelSst cells. The stream is padded to at least 4096 bytes so
// the compound document keeps it in regular sectors, as Excel's own files do.
// Throws std::length_error for a text beyond the format's limits.
std::vector<std::uint8_t> buildWorkbookStream(const Worksheet& sheet, std::string_view sheetName);

}  // namespace xls
