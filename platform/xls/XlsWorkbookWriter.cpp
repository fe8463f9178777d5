// Saves a one-sheet workbook in the legacy Excel 97-2003 format.
#include "platform/xls/XlsWorkbookWriter.h"

#include <exception>

#include "platform/xls/Biff8Writer.h"
#include "platform/xls/CompoundDocument.h"
#include "platform/xls/FileReplace.h"

namespace xls {

bool saveWorkbook(const std::filesystem::path& path, const Worksheet& sheet,
                  std::string_view sheetName) {
    try {
        const auto stream = buildWorkbookStream(sheet, sheetName);
        const auto document = compoundDocument("Workbook", stream);
        return replaceFile(path, document);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace xls
