// Saves a one-sheet workbook in the legacy Excel 97-2003 format: BIFF8
// records in the "Workbook" stream of a compound document, replacing the
// file at the path only when the whole write succeeded.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/xls/Worksheet.h"

namespace xls {

// False on any failure; the previous file is then left as it was.
bool saveWorkbook(const std::filesystem::path& path, const Worksheet& sheet,
                  std::string_view sheetName = "Sheet1");

}  // namespace xls
