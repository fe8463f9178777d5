// Record type numbers of the BIFF streams this program reads and writes.
#pragma once

#include <cstdint>

namespace xls::rec {

// Each value is the little-endian u16 that BiffRecordReader::next takes from the first two bytes
// of a record header.
constexpr std::uint16_t kFormula = 0x0006;
// Closes the globals substream and the sheet substream alike.
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kCalcCount = 0x000C;
constexpr std::uint16_t kCalcMode = 0x000D;
constexpr std::uint16_t kCalcPrecision = 0x000E;
constexpr std::uint16_t kRefMode = 0x000F;
constexpr std::uint16_t kDelta = 0x0010;
constexpr std::uint16_t kIteration = 0x0011;
constexpr std::uint16_t kProtect = 0x0012;
constexpr std::uint16_t kPassword = 0x0013;
constexpr std::uint16_t kHeader = 0x0014;
constexpr std::uint16_t kFooter = 0x0015;
constexpr std::uint16_t kWinProtect = 0x0019;
constexpr std::uint16_t kDate1904 = 0x0022;
constexpr std::uint16_t kPrintHeaders = 0x002A;
constexpr std::uint16_t kPrintGridlines = 0x002B;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kFont = 0x0031;
// Carries the rest of a record body; FieldReader's multi-part constructor takes such parts, and
// nextPart crosses between them.
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kWindow1 = 0x003D;
constexpr std::uint16_t kBackup = 0x0040;
constexpr std::uint16_t kCodePage = 0x0042;
constexpr std::uint16_t kDefColWidth = 0x0055;
constexpr std::uint16_t kWriteAccess = 0x005C;
constexpr std::uint16_t kSaveRecalc = 0x005F;
constexpr std::uint16_t kGuts = 0x0080;
constexpr std::uint16_t kWsBool = 0x0081;
constexpr std::uint16_t kGridSet = 0x0082;
constexpr std::uint16_t kHCenter = 0x0083;
constexpr std::uint16_t kVCenter = 0x0084;
// Holds the sheet's absolute BOF offset, patched in by buildWorkbookStream.
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kCountry = 0x008C;
constexpr std::uint16_t kHideObj = 0x008D;
constexpr std::uint16_t kSetup = 0x00A1;
constexpr std::uint16_t kMulRk = 0x00BD;
constexpr std::uint16_t kMms = 0x00C1;
constexpr std::uint16_t kRString = 0x00D6;
// One per 32-row block, pointing back at its Row records and the cells of each row.
constexpr std::uint16_t kDbCell = 0x00D7;
constexpr std::uint16_t kBookBool = 0x00DA;
constexpr std::uint16_t kXf = 0x00E0;
constexpr std::uint16_t kInterfaceHdr = 0x00E1;
constexpr std::uint16_t kInterfaceEnd = 0x00E2;
constexpr std::uint16_t kSst = 0x00FC;
// Refers to a string by its index in the shared string table.
constexpr std::uint16_t kLabelSst = 0x00FD;
constexpr std::uint16_t kExtSst = 0x00FF;
constexpr std::uint16_t kRrTabId = 0x013D;
constexpr std::uint16_t kUsesElfs = 0x0160;
constexpr std::uint16_t kDsf = 0x0161;
constexpr std::uint16_t kProt4Rev = 0x01AF;
constexpr std::uint16_t kRefreshAll = 0x01B7;
constexpr std::uint16_t kProt4RevPass = 0x01BC;
// Holds the first row, the last row plus one, the first column and the last column plus one.
constexpr std::uint16_t kDimensions = 0x0200;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kLabel = 0x0204;
constexpr std::uint16_t kBoolErr = 0x0205;
constexpr std::uint16_t kString = 0x0207;
// Written for each row before that block's cells.
constexpr std::uint16_t kRow = 0x0208;
// Written right after the sheet's BOF, with the DefColWidth and DBCell positions patched in later.
constexpr std::uint16_t kIndex = 0x020B;
constexpr std::uint16_t kDefaultRowHeight = 0x0225;
constexpr std::uint16_t kWindow2 = 0x023E;
// Holds an integer packed by asRk; other numbers go into Number records.
constexpr std::uint16_t kRk = 0x027E;
constexpr std::uint16_t kStyle = 0x0293;
constexpr std::uint16_t kFormat = 0x041E;
// Opens each substream, with the BIFF8 version and the substream kind.
constexpr std::uint16_t kBof = 0x0809;

}  // namespace xls::rec
