// Saves a one-sheet workbook in the legacy Excel 97-2003 format.
#include "platform/xls/XlsWorkbookWriter.h"

#include <exception>

#include "platform/xls/Biff8Writer.h"
#include "platform/xls/CompoundDocument.h"
#include "platform/xls/FileReplace.h"

namespace xls {

std::vector<std::uint8_t> workbookFile(const Worksheet& sheet, std::string_view sheetName) {
    // Wraps the BIFF8 stream from buildWorkbookStream in a compound document under the name
    // Workbook.
    return compoundDocument("Workbook", buildWorkbookStream(sheet, sheetName));
}

bool saveWorkbook(const std::filesystem::path& path, const Worksheet& sheet,
                  std::string_view sheetName) {
    try {
        // The whole file is built in memory before replaceFile is called, and an exception from
        // either step becomes false.
        return replaceFile(path, workbookFile(sheet, sheetName));
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace xls
