// Saves a one-sheet workbook in the legacy Excel 97-2003 format: BIFF8
// records in the "Workbook" stream of a compound document, replacing the
// file at the path only when the whole write succeeded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/xls/Worksheet.h"

namespace xls {

// The bytes of the whole file. Throws when the workbook cannot be made.
std::vector<std::uint8_t> workbookFile(const Worksheet& sheet,
                                       std::string_view sheetName = "Sheet1");

// False on any failure; the previous file is then left as it was.
bool saveWorkbook(const std::filesystem::path& path, const Worksheet& sheet,
                  std::string_view sheetName = "Sheet1");

}  // namespace xls
