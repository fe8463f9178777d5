// Builds the BIFF8 "Workbook" stream of a one-sheet workbook.
#include "platform/xls/Biff8Writer.h"

#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/xls/BiffRecords.h"
#include "platform/xls/BiffStream.h"
#include "platform/xls/BiffText.h"
#include "platform/xls/SharedStringTable.h"

namespace xls {

namespace {

// This is the version field of every BOF record.
constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kGlobalsSubstream = 0x0005;
constexpr std::uint16_t kWorksheetSubstream = 0x0010;
constexpr std::uint16_t kUtf16CodePage = 1200;
// writeXfs emits 15 style XFs (indices 0 to 14) before the cell XF, so that XF has index 15.
constexpr std::uint16_t kCellXf = 15;  // the first XF after the 15 style XFs
// Row r falls in block r / 32; each block gets one DBCell and one Index slot.
constexpr std::uint32_t kRowsPerBlock = 32;
constexpr std::size_t kMinimumStreamSize = 4096;
// This height is used both by DefaultRowHeight and by every Row record.
constexpr std::uint16_t kDefaultRowTwips = 0x00FF;

// Writes a whole record whose body is a single u16.
void u16Record(BiffStream& out, std::uint16_t type, std::uint16_t value) {
    out.beginRecord(type);
    out.u16(value);
    out.endRecord();
}

// Both substreams begin with this record; `substream` tells the globals from the worksheet.
void writeBof(BiffStream& out, std::uint16_t substream) {
    out.beginRecord(rec::kBof);
    out.u16(kBiff8);
    out.u16(substream);
    out.u16(0x0DBB);      // build
    out.u16(0x07CC);      // year
    out.u32(0x00000041);  // file history flags
    out.u32(0x00000006);  // lowest BIFF version that reads every record
    out.endRecord();
}

void writeWriteAccess(BiffStream& out) {
    constexpr std::size_t kSize = 112;  // the user name, padded with blanks
    out.beginRecord(rec::kWriteAccess);
    writeString(out, u"Korvane");
    while (out.recordBodySize() < kSize) out.u8(' ');
    out.endRecord();
}

void writeWindow1(BiffStream& out) {
    out.beginRecord(rec::kWindow1);
    out.u16(360);     // xWn
    out.u16(270);     // yWn
    out.u16(14940);   // dxWn
    out.u16(9150);    // dyWn
    out.u16(0x0038);  // horizontal and vertical scroll bars, sheet tabs
    out.u16(0);       // itabCur
    out.u16(0);       // itabFirst
    out.u16(1);       // ctabSel
    out.u16(600);     // wTabRatio
    out.endRecord();
}

// Writes four identical FONT records.
void writeFonts(BiffStream& out) {
    // Four fonts, as Excel writes them; index 4 does not exist in BIFF.
    for (int i = 0; i < 4; ++i) {
        out.beginRecord(rec::kFont);
        out.u16(200);     // 10 pt in twips
        out.u16(0);       // no attributes
        out.u16(0x7FFF);  // automatic colour
        out.u16(400);     // normal weight
        out.u16(0);       // no super-/subscript
        out.u8(0);        // no underline
        out.u8(0);        // family
        out.u8(0);        // character set
        out.u8(0);
        writeShortString(out, u"Arial");
        out.endRecord();
    }
}

void writeFormats(BiffStream& out) {
    // The built-in currency and accounting formats Excel always lists.
    static const std::array<std::pair<std::uint16_t, std::u16string_view>, 8> kFormats{{
        {5, u"\"$\"#,##0_);\\(\"$\"#,##0\\)"},
        {6, u"\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)"},
        {7, u"\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)"},
        {8, u"\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)"},
        {42, u"_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"},
        {41, u"_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"},
        {44, u"_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)"},
        {43, u"_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)"},
    }};
    // Each FORMAT record holds its index and then the format string.
    for (const auto& [index, code] : kFormats) {
        out.beginRecord(rec::kFormat);
        out.u16(index);
        writeString(out, code);
        out.endRecord();
    }
}

// `usedAttributes` is written as-is into the byte after the indent byte.
void writeXf(BiffStream& out, std::uint16_t font, bool style, std::uint8_t usedAttributes) {
    out.beginRecord(rec::kXf);
    out.u16(font);
    out.u16(0);  // General number format
    // Locked; a style XF has no parent (0xFFF), a cell XF takes style 0.
    out.u16(style ? 0xFFF5 : 0x0001);
    out.u8(0x20);  // bottom-aligned, general horizontal alignment
    out.u8(0);     // no rotation
    out.u8(0);     // no indent
    out.u8(usedAttributes);
    out.u32(0);  // no borders
    out.u32(0);
    out.u16(0x20C0);  // automatic pattern colours, no fill
    out.endRecord();
}

void writeXfs(BiffStream& out) {
    // The 15 style XFs Excel writes (Normal, then the outline styles), then
    // the one cell XF every cell uses.
    constexpr std::uint8_t kStyleOverrides = 0xF4;
    // XF 0 is the Normal style, on font 0.
    writeXf(out, 0, true, 0);
    // These 14 outline style XFs, with XF 0, make up the 15 style XFs.
    const std::array<std::uint16_t, 14> outlineFonts{1, 1, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const auto font : outlineFonts) writeXf(out, font, true, kStyleOverrides);
    // This is the single cell XF, index 15, that every cell and every Row record names.
    writeXf(out, 0, false, 0);
}

// Built-in style Normal, bound to XF 0.
void writeNormalStyle(BiffStream& out) {
    out.beginRecord(rec::kStyle);
    out.u16(0x8000);  // built-in style on XF 0
    out.u8(0);        // Normal
    out.u8(0xFF);     // no outline level
    out.endRecord();
}

// Returns the position of the sheet's stream offset, filled in later.
std::size_t writeBoundSheet(BiffStream& out, std::u16string_view name) {
    out.beginRecord(rec::kBoundSheet);
    // Records where the u32 placeholder sits. The sheet's offset is known only after the whole
    // globals substream, including the SST, has been written.
    const std::size_t offsetField = out.position();
    out.u32(0);
    out.u8(0);  // visible
    out.u8(0);  // worksheet
    writeShortString(out, name);
    out.endRecord();
    return offsetField;
}

struct Globals {
    std::vector<std::uint8_t> bytes;
    // The position within `bytes` of the BoundSheet offset placeholder.
    std::size_t sheetOffsetField;
};

Globals buildGlobals(const SharedStringTable& strings, std::u16string_view sheetName) {
    BiffStream out;
    writeBof(out, kGlobalsSubstream);
    u16Record(out, rec::kInterfaceHdr, kUtf16CodePage);
    u16Record(out, rec::kMms, 0);
    out.emptyRecord(rec::kInterfaceEnd);
    writeWriteAccess(out);
    u16Record(out, rec::kCodePage, kUtf16CodePage);
    u16Record(out, rec::kDsf, 0);
    u16Record(out, rec::kRrTabId, 1);
    u16Record(out, rec::kWinProtect, 0);
    u16Record(out, rec::kProtect, 0);
    u16Record(out, rec::kPassword, 0);
    u16Record(out, rec::kProt4Rev, 0);
    u16Record(out, rec::kProt4RevPass, 0);
    writeWindow1(out);
    u16Record(out, rec::kBackup, 0);
    u16Record(out, rec::kHideObj, 0);
    u16Record(out, rec::kDate1904, 0);
    u16Record(out, rec::kCalcPrecision, 1);
    u16Record(out, rec::kRefreshAll, 0);
    u16Record(out, rec::kBookBool, 0);
    writeFonts(out);
    writeFormats(out);
    writeXfs(out);
    writeNormalStyle(out);
    u16Record(out, rec::kUsesElfs, 0);
    // The offset field is patched by buildWorkbookStream once the globals' size is final.
    const std::size_t sheetOffsetField = writeBoundSheet(out, sheetName);
    out.beginRecord(rec::kCountry);
    out.u16(1);
    out.u16(1);
    out.endRecord();
    // The shared strings follow the sheet entry, and EOF closes the substream.
    strings.write(out);
    out.emptyRecord(rec::kEof);
    return {out.take(), sheetOffsetField};
}

// NaN fails the range test, and fractions fail the trunc test. Negative zero is refused because an
// integer RK would drop its sign. For example, 5 becomes (5 << 2) | 0x2 = 0x16, and -1 becomes
// 0xFFFFFFFE.
std::optional<std::uint32_t> asRk(double value) {
    constexpr double kLimit = 536870912.0;  // 2^29: RK keeps 30 signed bits
    if (!(value >= -kLimit && value < kLimit) || std::trunc(value) != value) return std::nullopt;
    if (value == 0.0 && std::signbit(value)) return std::nullopt;
    const auto whole = static_cast<std::int32_t>(value);
    return (static_cast<std::uint32_t>(whole) << 2) | 0x2;
}

// Every text cell must have an entry in sstIndex, or at() throws; buildWorkbookStream fills it for
// every text cell.
void writeCell(BiffStream& out, std::uint32_t row, std::uint16_t column, const CellValue& value,
               const std::map<Worksheet::Key, std::uint32_t>& sstIndex) {
    // All three record types share the same row, column and XF header.
    const auto cellHeader = [&](std::uint16_t type) {
        out.beginRecord(type);
        out.u16(static_cast<std::uint16_t>(row));
        out.u16(column);
        out.u16(kCellXf);
    };
    if (std::holds_alternative<std::string>(value)) {
        cellHeader(rec::kLabelSst);
        out.u32(sstIndex.at({row, column}));
    } else if (const auto rk = asRk(std::get<double>(value))) {
        cellHeader(rec::kRk);
        out.u32(*rk);
    } else {
        cellHeader(rec::kNumber);
        out.f64(std::get<double>(value));
    }
    out.endRecord();
}

void writeSheetSettings(BiffStream& out) {
    u16Record(out, rec::kCalcMode, 1);
    u16Record(out, rec::kCalcCount, 100);
    u16Record(out, rec::kRefMode, 1);
    u16Record(out, rec::kIteration, 0);
    out.beginRecord(rec::kDelta);
    out.f64(0.001);
    out.endRecord();
    u16Record(out, rec::kSaveRecalc, 1);
    u16Record(out, rec::kPrintHeaders, 0);
    u16Record(out, rec::kPrintGridlines, 0);
    u16Record(out, rec::kGridSet, 1);
    // Eight zero bytes, meaning no outline gutters.
    out.beginRecord(rec::kGuts);
    out.zeros(8);
    out.endRecord();
    out.beginRecord(rec::kDefaultRowHeight);
    out.u16(0);
    out.u16(kDefaultRowTwips);
    out.endRecord();
    u16Record(out, rec::kWsBool, 0x04C1);
    out.emptyRecord(rec::kHeader);
    out.emptyRecord(rec::kFooter);
    u16Record(out, rec::kHCenter, 0);
    u16Record(out, rec::kVCenter, 0);
    out.beginRecord(rec::kSetup);
    out.u16(0);       // paper size
    out.u16(100);     // scale
    out.u16(1);       // first page number
    out.u16(1);       // fit width
    out.u16(1);       // fit height
    out.u16(0x0004);  // never printed: the printer fields are not set
    out.u16(0);
    out.u16(0);
    out.f64(0.5);  // header margin
    out.f64(0.5);  // footer margin
    out.u16(1);    // copies
    out.endRecord();
}

// The first column and one past the last column of the cells in one row.
struct RowSpan {
    std::uint32_t row;
    std::uint16_t firstColumn;
    std::uint16_t lastColumnPlusOne;
};

// This relies on cells() yielding cells grouped by row, in ascending column order. For example,
// cells (0,2), (0,5) and (3,1) give {0,2,6} and {3,1,2}.
std::vector<RowSpan> rowSpans(const Worksheet& sheet) {
    std::vector<RowSpan> rows;
    for (const auto& [key, value] : sheet.cells()) {
        const auto [row, column] = key;
        if (rows.empty() || rows.back().row != row) {
            rows.push_back({row, column, static_cast<std::uint16_t>(column + 1)});
        } else {
            rows.back().lastColumnPlusOne = static_cast<std::uint16_t>(column + 1);
        }
    }
    return rows;
}

void writeRow(BiffStream& out, const RowSpan& span) {
    out.beginRecord(rec::kRow);
    out.u16(static_cast<std::uint16_t>(span.row));
    out.u16(span.firstColumn);
    out.u16(span.lastColumnPlusOne);
    out.u16(kDefaultRowTwips);
    out.u16(0);
    out.u16(0);
    out.u16(0x0100);  // reserved bit that must be set
    out.u16(kCellXf);
    out.endRecord();
}

// The cells in blocks of 32 rows: the blocks' Row records, their cells, and a
// DBCell that points back at both. Returns the DBCell positions for Index.
std::vector<std::uint32_t> writeCellTable(BiffStream& out, const Worksheet& sheet,
                                          const std::vector<RowSpan>& rows,
                                          const std::map<Worksheet::Key, std::uint32_t>& sstIndex) {
    std::vector<std::uint32_t> dbCells;
    auto cell = sheet.cells().begin();
    for (std::size_t first = 0; first < rows.size();) {
        // Groups consecutive spans that fall in the same 32-row block; for example, rows 5, 30 and
        // 40 make blocks 0, 0 and 1.
        const std::uint32_t block = rows[first].row / kRowsPerBlock;
        std::size_t end = first;
        while (end < rows.size() && rows[end].row / kRowsPerBlock == block) ++end;

        const std::size_t firstRowRecord = out.position();
        for (std::size_t r = first; r < end; ++r) writeRow(out, rows[r]);
        std::vector<std::uint16_t> rowOffsets;
        // A Row record has a 4-byte header and a 16-byte body. So the first offset runs from the
        // end of the first Row record to the first cell, and each later offset runs between the
        // starts of consecutive rows' cells.
        std::size_t previous = firstRowRecord + 4 + 16;  // end of the first Row record
        for (std::size_t r = first; r < end; ++r) {
            rowOffsets.push_back(static_cast<std::uint16_t>(out.position() - previous));
            previous = out.position();
            // One cell iterator runs across all blocks, so cells must come in the same order as
            // the spans.
            for (; cell != sheet.cells().end() && cell->first.first == rows[r].row; ++cell) {
                writeCell(out, cell->first.first, cell->first.second, cell->second, sstIndex);
            }
        }
        // The position is absolute in the Workbook stream, because the BiffStream was started at
        // basePosition.
        dbCells.push_back(static_cast<std::uint32_t>(out.position()));
        out.beginRecord(rec::kDbCell);
        // The distance from this DBCell back to the block's first Row record.
        out.u32(static_cast<std::uint32_t>(out.recordStart() - firstRowRecord));
        for (const auto offset : rowOffsets) out.u16(offset);
        out.endRecord();
        first = end;
    }
    return dbCells;
}

void writeWindow2(BiffStream& out) {
    out.beginRecord(rec::kWindow2);
    // Grid, headers, zeros, default header colour, outline symbols;
    // the sheet is selected and shown.
    out.u16(0x06B6);
    out.u16(0);       // top row
    out.u16(0);       // left column
    out.u16(0x0040);  // header colour
    out.u16(0);
    out.u16(0);  // page break preview zoom (default)
    out.u16(0);  // normal zoom (default)
    out.u32(0);
    out.endRecord();
}

// basePosition makes position() report offsets within the final stream, which Index and DBCell
// need.
std::vector<std::uint8_t> buildSheet(const Worksheet& sheet, std::size_t basePosition,
                                     const std::map<Worksheet::Key, std::uint32_t>& sstIndex) {
    const auto rows = rowSpans(sheet);
    BiffStream out(basePosition);
    writeBof(out, kWorksheetSubstream);

    // The Index body holds a zero u32, the first row, the last row plus one, the DefColWidth
    // position (patched below) and one zeroed slot per block.
    out.beginRecord(rec::kIndex);
    out.u32(0);
    out.u32(rows.empty() ? 0 : rows.front().row);
    out.u32(rows.empty() ? 0 : rows.back().row + 1);
    const std::size_t defColWidthField = out.position();
    out.u32(0);
    std::size_t blocks = 0;
    // This must count blocks by the same rule writeCellTable uses, or the slots and DBCells will
    // not match.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i == 0 || rows[i].row / kRowsPerBlock != rows[i - 1].row / kRowsPerBlock) ++blocks;
    }
    const std::size_t dbCellFields = out.position();
    out.zeros(4 * blocks);
    out.endRecord();

    writeSheetSettings(out);
    // The current position is where the DefColWidth record that follows will start.
    out.patchU32(defColWidthField, static_cast<std::uint32_t>(out.position()));
    u16Record(out, rec::kDefColWidth, 8);

    std::uint16_t firstColumn = 0;
    std::uint16_t lastColumnPlusOne = 0;
    // The narrowest first column and widest end over all rows; an empty sheet gives 0 and 0.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        firstColumn = i == 0 ? rows[i].firstColumn : std::min(firstColumn, rows[i].firstColumn);
        lastColumnPlusOne = std::max(lastColumnPlusOne, rows[i].lastColumnPlusOne);
    }
    out.beginRecord(rec::kDimensions);
    out.u32(rows.empty() ? 0 : rows.front().row);
    out.u32(rows.empty() ? 0 : rows.back().row + 1);
    out.u16(firstColumn);
    out.u16(lastColumnPlusOne);
    out.u16(0);
    out.endRecord();

    const auto dbCells = writeCellTable(out, sheet, rows, sstIndex);
    // Fills each Index slot with the matching DBCell position.
    for (std::size_t i = 0; i < dbCells.size(); ++i) out.patchU32(dbCellFields + 4 * i, dbCells[i]);

    writeWindow2(out);
    out.emptyRecord(rec::kEof);
    return out.take();
}

}  // namespace

std::vector<std::uint8_t> buildWorkbookStream(const Worksheet& sheet, std::string_view sheetName) {
    SharedStringTable strings;
    std::map<Worksheet::Key, std::uint32_t> sstIndex;
    // Text cells are added to the string table before the globals are built, because the SST is
    // written inside them.
    for (const auto& [key, value] : sheet.cells()) {
        if (const auto* text = std::get_if<std::string>(&value)) {
            sstIndex.emplace(key, strings.add(utf8ToUtf16(*text)));
        }
    }
    auto globals = buildGlobals(strings, utf8ToUtf16(sheetName));
    // The sheet is built at the offset where it will follow the globals.
    const auto sheetBytes = buildSheet(sheet, globals.bytes.size(), sstIndex);

    BiffStream stream;
    stream.raw(globals.bytes);
    // The patch is made after raw() so the field exists in the stream; it points at the sheet's
    // BOF.
    stream.patchU32(globals.sheetOffsetField, static_cast<std::uint32_t>(globals.bytes.size()));
    stream.raw(sheetBytes);
    if (stream.position() < kMinimumStreamSize)
        stream.zeros(kMinimumStreamSize - stream.position());
    return stream.take();
}

}  // namespace xls
