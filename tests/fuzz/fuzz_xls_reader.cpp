// Fuzz target for the spreadsheet reader: whatever the bytes of a server
// list file, reading it either fails cleanly or gives texts, never a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/xls/XlsSheetReader.h"

namespace {

// The reader takes its container from a file, as the server list does.
const std::filesystem::path& inputPath() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("fuzz_xls_reader." + std::to_string(::getpid()) + ".xls");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(inputPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        const xls::XlsSheetReader sheet(inputPath());
        // The reading pattern of the server list, plus cells beyond the sheet.
        for (std::uint32_t row = 0; row <= sheet.rowCount() && row < 2000; ++row) {
            for (std::uint16_t column = 0; column <= 5; ++column) (void)sheet.cellText(row, column);
        }
    } catch (const xls::XlsReadError&) {
    }
    return 0;
}
