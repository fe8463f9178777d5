// Reads the first worksheet of a legacy Excel workbook.
#include "platform/xls/XlsSheetReader.h"

#include <array>
#include <bit>
#include <charconv>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/xls/BiffRecords.h"
#include "platform/xls/BiffTextDecoder.h"
#include "platform/xls/CompoundDocument.h"

namespace xls {

namespace {

constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kBiff5 = 0x0500;
constexpr std::uint16_t kWorksheetSubstream = 0x0010;
// The size limit handed to readStream for the Workbook or Book stream.
constexpr std::size_t kMaxWorkbookStream = 32 * 1024 * 1024;

// With bit 1 set, the upper 30 bits are a signed integer, so 0x0000000A gives 2. Otherwise they
// are the upper 32 bits of a double whose low bits are zero. Bit 0 then divides by 100, so
// 0x0000000B gives 0.02.
double rkValue(std::uint32_t rk) {
    double value = 0;
    if ((rk & 0x2) != 0) {
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        value = std::bit_cast<double>(static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32);
    }
    return (rk & 0x1) != 0 ? value / 100 : value;
}

// Any code not listed here becomes #N/A.
std::string errorText(std::uint8_t code) {
    switch (code) {
        case 0x00:
            return "#NULL!";
        case 0x07:
            return "#DIV/0!";
        case 0x0F:
            return "#VALUE!";
        case 0x17:
            return "#REF!";
        case 0x1D:
            return "#NAME?";
        case 0x24:
            return "#NUM!";
        default:
            return "#N/A";
    }
}

std::string boolErrText(std::uint8_t value, bool isError) {
    if (isError) return errorText(value);
    return value != 0 ? "TRUE" : "FALSE";
}

// What the globals substream tells the sheet reader.
struct Globals {
    // Replaced by the version in the globals' BOF; readGlobals accepts only BIFF8 or BIFF5.
    std::uint16_t version = kBiff8;
    // Set by a CodePage record and used to decode BIFF5 byte strings.
    CodePageDecoder codePage;
    // Indexed by LabelSst records; it stays empty when the globals hold no SST.
    std::vector<std::string> sharedStrings;
    std::optional<std::uint32_t> firstWorksheet;  // stream position of its BOF
};

std::vector<std::string> readSharedStrings(const BiffRecord& sst, BiffRecordReader& records) {
    // The SST body and every Continue record right after it form one sequence of parts, so a
    // string split across records is read whole. Reading stops at the unique count or at the end
    // of the data, whichever comes first. A short table therefore yields fewer strings, and
    // LabelSst rejects the missing indices.
    std::vector<std::span<const std::uint8_t>> parts{sst.body};
    while (records.peekType() == rec::kContinue) parts.push_back(records.next()->body);
    FieldReader in(std::move(parts));
    in.u32();  // references in the workbook
    const std::uint32_t unique = in.u32();
    std::vector<std::string> strings;
    for (std::uint32_t i = 0; i < unique && !in.atEnd(); ++i) {
        const std::uint16_t count = in.u16();
        strings.push_back(readBiff8Characters(in, count));
    }
    return strings;
}

// Walks the globals substream from the start of the stream and returns at its EOF, having taken
// the code page, the shared strings and the first worksheet's position.
Globals readGlobals(std::span<const std::uint8_t> stream) {
    BiffRecordReader records(stream, 0);
    const auto bof = records.next();
    if (!bof || bof->type != rec::kBof) throw XlsReadError("no workbook: the stream has no BOF");
    Globals globals;
    FieldReader bofFields(bof->body);
    globals.version = bofFields.u16();
    if (globals.version != kBiff8 && globals.version != kBiff5) {
        throw XlsReadError("unsupported BIFF version");
    }
    while (const auto record = records.next()) {
        FieldReader in(record->body);
        switch (record->type) {
            case rec::kEof:
                return globals;
            case rec::kFilePass:
                // An encrypted workbook stops the reading here.
                throw XlsReadError("the workbook is encrypted");
            case rec::kCodePage:
                globals.codePage = CodePageDecoder(in.u16());
                break;
            case rec::kBoundSheet: {
                const std::uint32_t position = in.u32();
                in.u8();  // visibility
                const std::uint8_t type = in.u8();
                // Type 0 marks a worksheet, and only the first such BoundSheet is kept; other
                // types are passed over.
                if (type == 0 && !globals.firstWorksheet) globals.firstWorksheet = position;
                break;
            }
            case rec::kSst:
                globals.sharedStrings = readSharedStrings(*record, records);
                break;
            default:
                break;
        }
    }
    // Running out of records before EOF means the globals substream ended early.
    throw XlsReadError("the workbook globals have no end");
}

}  // namespace

std::string numberText(double value) {
    if (value == 0.0) return "0";  // also for -0
    // Fixed notation without a precision gives the shortest digits that read
    // back as the same number; 1.8e308 takes 309 digits, 5e-324 takes 326.
    char buffer[400];
    const auto result =
        std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::fixed);
    // If to_chars reports an error, the result is an empty text.
    if (result.ec != std::errc{}) return {};
    return std::string(buffer, result.ptr);
}

namespace {

// The workbook stream of a compound document, from a file or from its bytes.
template <class Document>
std::vector<std::uint8_t> workbookStream(const Document& document, const std::string& where) {
    try {
        // Errors from reading the compound document become XlsReadError. They are prefixed with
        // the path for a file and with nothing for bytes.
        return readStream(document, {"Workbook", "Book"}, kMaxWorkbookStream).content;
    } catch (const std::runtime_error& error) {
        throw XlsReadError(where + error.what());
    }
}

}  // namespace

XlsSheetReader::XlsSheetReader(const std::filesystem::path& path) {
    read(workbookStream(path, path.string() + ": "));
}

XlsSheetReader XlsSheetReader::fromDocument(std::span<const std::uint8_t> document) {
    return XlsSheetReader(workbookStream(document, ""));
}

XlsSheetReader::XlsSheetReader(std::span<const std::uint8_t> workbookStream) {
    read(workbookStream);
}

void XlsSheetReader::read(std::span<const std::uint8_t> stream) {
    // The globals come first, because the worksheet needs their shared strings, their code page
    // and its own BOF position.
    const Globals globals = readGlobals(stream);
    if (!globals.firstWorksheet) throw XlsReadError("the workbook has no worksheet");
    // Only BIFF8 stores texts as BIFF8 characters; BIFF5 texts are bytes decoded through the code
    // page.
    const bool biff8 = globals.version == kBiff8;

    BiffRecordReader records(stream, *globals.firstWorksheet);
    const auto bof = records.next();
    if (!bof || bof->type != rec::kBof) throw XlsReadError("the worksheet has no BOF");
    FieldReader bofFields(bof->body);
    // Skips the version; the next field must name a worksheet substream.
    bofFields.u16();
    if (bofFields.u16() != kWorksheetSubstream)
        throw XlsReadError("the first sheet is no worksheet");

    // Each cell widens the extent to its index plus one, so a lone cell at row 4, column 2 gives 5
    // rows and 3 columns. A later record for the same cell replaces the earlier text.
    const auto put = [this](std::uint32_t row, std::uint32_t column, std::string text) {
        m_rows = std::max(m_rows, row + 1);
        m_columns = std::max(m_columns, column + 1);
        m_cells.insert_or_assign({row, column}, std::move(text));
    };
    const auto byteString = [&](FieldReader& in, std::size_t count) {
        std::vector<std::uint8_t> bytes(count);
        for (auto& byte : bytes) byte = in.u8();
        return globals.codePage.toUtf8(bytes);
    };
    // A formula with a text result: the text follows in a String record.
    bool formulaTextPending = false;
    // Where the pending formula sits, for use by the String record that follows it.
    std::uint32_t formulaRow = 0;
    std::uint32_t formulaColumn = 0;

    while (const auto record = records.next()) {
        if (record->type == rec::kEof) return;
        FieldReader in(record->body);
        switch (record->type) {
            case rec::kLabelSst: {
                const std::uint16_t row = in.u16(), column = in.u16();
                // Each cell record has a 16-bit field after row and column, and that field is
                // skipped here and in the cases below.
                in.u16();
                const std::uint32_t index = in.u32();
                // An index beyond the table read from SST means a damaged file, not an empty cell.
                if (index >= globals.sharedStrings.size())
                    throw XlsReadError("no such shared string");
                put(row, column, globals.sharedStrings[index]);
                break;
            }
            case rec::kLabel:
            case rec::kRString: {
                const std::uint16_t row = in.u16(), column = in.u16();
                in.u16();
                const std::uint16_t count = in.u16();
                put(row, column, biff8 ? readBiff8Characters(in, count) : byteString(in, count));
                break;
            }
            case rec::kRk: {
                const std::uint16_t row = in.u16(), column = in.u16();
                in.u16();
                put(row, column, numberText(rkValue(in.u32())));
                break;
            }
            case rec::kMulRk: {
                const std::uint16_t row = in.u16();
                // Columns run on from the first one. Three cells take 4 + 18 + 2 bytes, which
                // leaves 20, 14 and 8 bytes before each pass and 2 at the end.
                std::uint32_t column = in.u16();
                // ixfe and RK pairs until the last column's 2 bytes.
                while (in.remainingInPart() >= 6 + 2) {
                    in.u16();
                    put(row, column++, numberText(rkValue(in.u32())));
                }
                break;
            }
            case rec::kNumber: {
                const std::uint16_t row = in.u16(), column = in.u16();
                in.u16();
                put(row, column, numberText(in.f64()));
                break;
            }
            case rec::kBoolErr: {
                const std::uint16_t row = in.u16(), column = in.u16();
                in.u16();
                const std::uint8_t value = in.u8();
                put(row, column, boolErrText(value, in.u8() != 0));
                break;
            }
            case rec::kFormula: {
                const std::uint16_t row = in.u16(), column = in.u16();
                in.u16();
                std::array<std::uint8_t, 8> result{};
                for (auto& byte : result) byte = in.u8();
                // When bytes 6 and 7 are both 0xFF, the result is not a number and byte 0 gives
                // its kind; anything else is the number itself as a double.
                if (result[6] != 0xFF || result[7] != 0xFF) {
                    FieldReader number(result);
                    put(row, column, numberText(number.f64()));
                } else if (result[0] == 0) {
                    formulaTextPending = true;
                    formulaRow = row;
                    formulaColumn = column;
                } else if (result[0] == 1 || result[0] == 2) {
                    put(row, column, boolErrText(result[2], result[0] == 2));
                }
                break;
            }
            case rec::kString:
                // A String record without a pending text formula is ignored, and each pending
                // formula takes only one String record.
                if (formulaTextPending) {
                    const std::uint16_t count = in.u16();
                    put(formulaRow, formulaColumn,
                        biff8 ? readBiff8Characters(in, count) : byteString(in, count));
                    formulaTextPending = false;
                }
                break;
            default:
                break;
        }
    }
    // The records ran out before the worksheet's EOF.
    throw XlsReadError("the worksheet has no end");
}

std::string XlsSheetReader::cellText(std::uint32_t row, std::uint32_t column) const {
    const auto it = m_cells.find({row, column});
    return it != m_cells.end() ? it->second : std::string();
}

}  // namespace xls
