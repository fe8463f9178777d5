// The spreadsheet layer: numbers as text, what the writer stores and the
// reader gives back, the record structure Excel relies on, damaged input,
// and replacing a file without losing it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/xls/Biff8Writer.h"
#include "platform/xls/BiffStream.h"
#include "platform/xls/CompoundDocument.h"
#include "platform/xls/FileReplace.h"
#include "platform/xls/XlsSheetReader.h"
#include "platform/xls/XlsWorkbookWriter.h"
#include "support/Standin.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Reads the whole file in binary mode; a missing or unreadable file gives an empty vector rather
// than an error.
Bytes readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates first, so the file holds exactly these bytes afterwards.
void writeBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Masks st_mode with 07777, keeping the permission, setuid, setgid and sticky bits and dropping
// the file-type bits, so the result compares directly with values like 0600. A failed stat is
// reported through EXPECT_EQ, and the mode is then read from the zeroed struct.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// Assembles a little-endian value of size bytes by walking from the highest byte down. For
// example, bytes 09 08 with size 2 give 0x0809. b.at throws std::out_of_range when the field runs
// past the end.
std::uint32_t le(const Bytes& b, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | b.at(at + i);
    return value;
}

// The records of a workbook stream, parsed independently of the product.
struct Record {
    std::uint16_t type;
    std::size_t position;  // of the header
    std::size_t length;
};
// Keys each record by its header position. This lets upper_bound find the record that contains any
// byte offset. The walk also stops when a header would not fit in the remaining bytes.
std::map<std::size_t, Record> records(const Bytes& stream) {
    std::map<std::size_t, Record> result;
    for (std::size_t at = 0; at + 4 <= stream.size();) {
        const Record r{static_cast<std::uint16_t>(le(stream, at, 2)), at, le(stream, at + 2, 2)};
        if (r.type == 0 && r.length == 0) break;  // the zero padding after the last EOF
        result.emplace(at, r);
        at += 4 + r.length;
    }
    return result;
}

// Row 0 holds five titles and rows 1..entries hold an entry each. Column 0 is a number and the
// other columns are text. "1433" and "sa" repeat on every row, while the host and password texts
// are unique per row.
xls::Worksheet serverSheet(int entries, std::size_t passwordLength) {
    xls::Worksheet sheet;
    const char* titles[] = {"序号", "服务器", "端口号", "用户名", "密码"};
    for (std::uint16_t c = 0; c < 5; ++c) sheet.setText(0, c, titles[c]);
    for (int i = 1; i <= entries; ++i) {
        const auto row = static_cast<std::uint32_t>(i);
        sheet.setNumber(row, 0, i);
        sheet.setText(row, 1, "host" + std::to_string(i));
        sheet.setText(row, 2, "1433");
        sheet.setText(row, 3, "sa");
        // The password is passwordLength - 4 'p's followed by the four digits of 1000 + i, so it
        // is exactly passwordLength long while i stays below 9000. For example, 100 and i = 300
        // give 96 'p's and "1300".
        sheet.setText(row, 4, std::string(passwordLength - 4, 'p') + std::to_string(1000 + i));
    }
    return sheet;
}

}  // namespace

struct NumberCase {
    double value;
    const char* text;
};
class NumberText : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, IsTheShortestDecimalForm) {
    EXPECT_EQ(xls::numberText(GetParam().value), GetParam().text);
}

// The expected texts never use exponent notation, negative zero prints as "0", and inexact values
// keep just enough digits to round-trip, as 0.1 + 0.2 shows.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberText,
    testing::Values(NumberCase{1433, "1433"}, NumberCase{0, "0"}, NumberCase{-0.0, "0"},
                    NumberCase{2.5, "2.5"}, NumberCase{0.1, "0.1"}, NumberCase{-7, "-7"},
                    NumberCase{1e20, "100000000000000000000"},
                    NumberCase{1.0 / 3, "0.3333333333333333"}, NumberCase{0.0001, "0.0001"},
                    NumberCase{1e-10, "0.0000000001"}, NumberCase{-2.5e-7, "-0.00000025"},
                    NumberCase{0.1 + 0.2, "0.30000000000000004"},
                    NumberCase{123456789012, "123456789012"}, NumberCase{-0.5, "-0.5"},
                    NumberCase{3.0, "3"}, NumberCase{65535, "65535"},
                    NumberCase{4294967295, "4294967295"}));

// Every text and number comes back exactly, through RK and Number cells and
// through shared strings in one-byte and two-byte form.
TEST(XlsRoundTrip, CellsReadBackAsWritten) {
    // The 10000-byte text cannot fit in one record, so it must continue across Continue records.
    // Its final 中 puts the string into two-byte form.
    const std::vector<std::string> texts{"plain",
                                         "服务器甲",
                                         "pa'ss\"w;o{r}d ",
                                         " leading and trailing ",
                                         "café",
                                         "emoji 😀",
                                         std::string(10000, 'x') + "中"};
    // 536870912 is 2^29, one past the largest 30-bit signed integer an RK value can hold, so it
    // and 1e10 exercise the Number record. The smaller values can go through RK.
    const std::vector<std::pair<double, std::string>> numbers{{1433, "1433"},
                                                              {0, "0"},
                                                              {-5, "-5"},
                                                              {2.5, "2.5"},
                                                              {536870912, "536870912"},
                                                              {1e10, "10000000000"},
                                                              {0.0001, "0.0001"},
                                                              {0.01, "0.01"}};
    xls::Worksheet sheet;
    for (std::size_t i = 0; i < texts.size(); ++i)
        sheet.setText(static_cast<std::uint32_t>(i), 1, texts[i]);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        sheet.setNumber(static_cast<std::uint32_t>(i), 0, numbers[i].first);
    }
    // Texts sit in column 1 and numbers in column 0, so the shared row indices do not collide.
    const xls::XlsSheetReader reader(xls::buildWorkbookStream(sheet, "Sheet1"));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(reader.cellText(static_cast<std::uint32_t>(i), 1), texts[i]) << "text " << i;
    }
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(reader.cellText(static_cast<std::uint32_t>(i), 0), numbers[i].second);
    }
    // A cell that was never written reads back as an empty string; it does not throw.
    EXPECT_EQ(reader.cellText(100, 0), "");
    EXPECT_EQ(reader.cellText(0, 200), "");
}

// The offsets Excel follows: the sheet's stream position, the Index's
// DBCell positions, each DBCell's way back to its rows and cells, and the
// ExtSST buckets into strings that run across Continue records.
TEST(Biff8Structure, OffsetsPointAtTheirRecords) {
    // 300 entries with 100-byte passwords make 301 rows, ten 32-row blocks, and a string table
    // large enough to need Continue records.
    const Bytes stream = xls::buildWorkbookStream(serverSheet(300, 100), "Sheet1");
    const auto recs = records(stream);
    const auto find = [&](std::uint16_t type) {
        std::vector<Record> found;
        for (const auto& [at, r] : recs) {
            if (r.type == type) found.push_back(r);
        }
        return found;
    };
    // 8224 is the largest record body BIFF8 allows.
    for (const auto& [at, r] : recs) ASSERT_LE(r.length, 8224u) << "record at " << at;

    const auto sheets = find(0x0085);
    ASSERT_EQ(sheets.size(), 1u);
    // The first four bytes of the BoundSheet body give the stream offset of the sheet's BOF.
    const std::size_t sheetStart = le(stream, sheets[0].position + 4, 4);
    ASSERT_TRUE(recs.count(sheetStart));
    EXPECT_EQ(recs.at(sheetStart).type, 0x0809);
    // The BOF type is read at header + 4 + 2, where 0x0010 marks a worksheet.
    EXPECT_EQ(le(stream, sheetStart + 6, 2), 0x0010u);

    const auto index = find(0x020B);
    ASSERT_EQ(index.size(), 1u);
    // The Index body starts with 4 reserved bytes, the first row and the last row + 1. Body offset
    // 12 (stream offset +16) holds the DefColWidth position.
    const std::size_t defColWidth = le(stream, index[0].position + 16, 4);
    EXPECT_EQ(recs.at(defColWidth).type, 0x0055);
    const std::size_t blocks = (index[0].length - 16) / 4;
    // The Index has one DBCell per started 32-row block, so 301 rows give (301 + 31) / 32 = 10
    // blocks.
    EXPECT_EQ(blocks, (301u + 31) / 32);
    std::size_t rowsSeen = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t dbCell = le(stream, index[0].position + 20 + 4 * b, 4);
        ASSERT_TRUE(recs.count(dbCell));
        ASSERT_EQ(recs.at(dbCell).type, 0x00D7);
        // A DBCell's first field counts bytes back from the DBCell itself to the first Row record
        // of its block.
        const std::size_t firstRow = dbCell - le(stream, dbCell + 4, 4);
        ASSERT_EQ(recs.at(firstRow).type, 0x0208);
        // A Row record is 20 bytes including its header. The first offset is therefore measured
        // from the second Row record, and each later offset from the previous row's first cell,
        // which is why cell accumulates.
        std::size_t cell = firstRow + 20;
        for (std::size_t r = 0; r < (recs.at(dbCell).length - 4) / 2; ++r) {
            cell += le(stream, dbCell + 8 + 2 * r, 2);
            ASSERT_TRUE(recs.count(cell));
            // A cell record's body starts with its row and column. Every row's first cell is in
            // column 0, because column 0 is filled in every row.
            EXPECT_EQ(le(stream, cell + 4, 2), 32 * b + r) << "first cell of row";
            EXPECT_EQ(le(stream, cell + 6, 2), 0u) << "column";
            ++rowsSeen;
        }
    }
    EXPECT_EQ(rowsSeen, 301u);

    const auto sst = find(0x00FC);
    ASSERT_EQ(sst.size(), 1u);
    // Every row references four texts and the title row five, so 5 + 4 × 300 = 1205 references.
    EXPECT_EQ(le(stream, sst[0].position + 4, 4), 5u + 4 * 300) << "references";
    // The unique strings are the 5 titles, "1433", "sa", and a host and a password per row: 5 + 2
    // + 600 = 607.
    EXPECT_EQ(le(stream, sst[0].position + 8, 4), 5u + 2 + 2 * 300) << "unique strings";
    EXPECT_FALSE(find(0x003C).empty()) << "the strings need Continue records";
    const auto extSst = find(0x00FF);
    ASSERT_EQ(extSst.size(), 1u);
    // The ExtSST body is a two-byte count of strings per bucket followed by 8-byte entries. Each
    // entry holds a stream position and an offset within its record.
    const std::size_t perBucket = le(stream, extSst[0].position + 4, 2);
    EXPECT_GE(perBucket, 8u);
    for (std::size_t b = 0; b < (extSst[0].length - 2) / 8; ++b) {
        const std::size_t at = extSst[0].position + 6 + 8 * b;
        const std::size_t stringStart = le(stream, at, 4);
        const std::size_t inRecord = le(stream, at + 4, 2);
        // The record containing the string is the last record header at or before its position.
        const auto owner = std::prev(recs.upper_bound(stringStart))->second;
        EXPECT_TRUE(owner.type == 0x00FC || owner.type == 0x003C);
        // The in-record offset is counted from the owning record's header, not from its body.
        EXPECT_EQ(stringStart - owner.position, inRecord);
        // The 3-byte string header (character count and flags) must not be split across a Continue
        // boundary.
        EXPECT_LE(stringStart + 3, owner.position + 4 + owner.length) << "header inside the record";
    }
    const xls::XlsSheetReader reader(stream);
    // The last password reads back whole even though the strings span Continue records.
    EXPECT_EQ(reader.cellText(300, 4), std::string(96, 'p') + "1300");
}

struct StreamDamage {
    const char* name;
    std::size_t keep;  // bytes of the workbook stream kept
};
class DamagedWorkbookStream : public testing::TestWithParam<StreamDamage> {};

TEST_P(DamagedWorkbookStream, FailsWithoutPartialContent) {
    Bytes stream = xls::buildWorkbookStream(serverSheet(40, 20), "Sheet1");
    const auto recs = records(stream);
    // The last parsed record is the sheet's EOF, which has an empty body, so its position + 4 is
    // the true end before any zero padding.
    const std::size_t end = std::prev(recs.end())->second.position + 4;  // after the sheet's EOF
    // Capping at end - 1 removes at least one byte of the final EOF. The 1 << 30 case therefore
    // cuts only that byte.
    stream.resize(std::min(GetParam().keep, end - 1));
    EXPECT_THROW(xls::XlsSheetReader{stream}, xls::XlsReadError);
}

INSTANTIATE_TEST_SUITE_P(Cuts, DamagedWorkbookStream,
                         testing::Values(StreamDamage{"empty", 0}, StreamDamage{"insideBof", 10},
                                         StreamDamage{"insideGlobals", 300},
                                         StreamDamage{"insideStrings", 2000},
                                         StreamDamage{"insideCells", 4000},
                                         StreamDamage{"beforeSheetEof", 1u << 30}),
                         [](const auto& info) { return info.param.name; });

TEST(XlsReader, RejectsSharedStringIndexBeyondTheTable) {
    xls::Worksheet sheet;
    sheet.setText(0, 0, "only");
    Bytes stream = xls::buildWorkbookStream(sheet, "Sheet1");
    for (const auto& [at, r] : records(stream)) {
        // A LabelSST body holds the row, column and XF (two bytes each), so the string index
        // starts at body offset 6. The value 5 points past a table that holds one string.
        if (r.type == 0x00FD) stream[at + 4 + 6] = 5;  // isst
    }
    EXPECT_THROW(xls::XlsSheetReader{stream}, xls::XlsReadError);
}

namespace {

// An Excel 5.0/95 workbook whose Label at row 1, column 1 holds the given
// bytes in the given code page, and an RK 1433 beside it.
Bytes biff5Workbook(std::uint16_t codePage, const Bytes& label) {
    // This builds BIFF5 bytes by hand: BOF version 0x0500, a globals block with the CodePage and
    // one BoundSheet, then a sheet with a Label and an RK.
    xls::BiffStream out;
    const auto bof = [&](std::uint16_t type) {
        out.beginRecord(0x0809);
        out.u16(0x0500);
        out.u16(type);
        out.zeros(4);
        out.endRecord();
    };
    bof(0x0005);
    out.beginRecord(0x0042);
    out.u16(codePage);
    out.endRecord();
    out.beginRecord(0x0085);
    // The sheet's offset is unknown until the globals end, so a zero is written here and patched
    // later.
    const std::size_t sheetField = out.position();
    out.u32(0);
    out.u16(0);
    out.u8(1);
    out.u8('S');
    out.endRecord();
    out.emptyRecord(0x000A);
    // This runs after the globals EOF, so the BoundSheet points at the sheet's BOF, which is
    // written next.
    out.patchU32(sheetField, static_cast<std::uint32_t>(out.position()));
    bof(0x0010);
    out.beginRecord(0x0204);
    out.u16(1);
    out.u16(1);
    out.u16(15);
    out.u16(static_cast<std::uint16_t>(label.size()));
    for (const std::uint8_t byte : label) out.u8(byte);
    out.endRecord();
    out.beginRecord(0x027E);
    out.u16(1);
    out.u16(2);
    out.u16(15);
    // In an RK value, bit 1 set means a 30-bit integer in the upper bits and bit 0 clear means no
    // division by 100. The value is therefore 1433.
    out.u32((1433u << 2) | 2);
    out.endRecord();
    out.emptyRecord(0x000A);
    return out.bytes();
}

struct CodePageCase {
    const char* name;
    std::uint16_t codePage;
    Bytes label;
    const char* text;
};

}  // namespace

class Biff5CodePage : public testing::TestWithParam<CodePageCase> {};

TEST_P(Biff5CodePage, TextReadsWhole) {
    const xls::XlsSheetReader reader(biff5Workbook(GetParam().codePage, GetParam().label));
    EXPECT_EQ(reader.cellText(1, 1), GetParam().text);
    EXPECT_EQ(reader.cellText(1, 2), "1433");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Biff5CodePage,
    testing::Values(CodePageCase{"Gbk", 936, {0xB7, 0xFE, 0xCE, 0xF1}, "服务"},
                    // The last letter could still take a combining mark.
                    CodePageCase{
                        "Vietnamese", 1258, {'H', 0xE0, ' ', 'N', 0xF4, 0xF2, 'i'}, "Hà Nội"},
                    CodePageCase{"Utf8", 65001, {0xE6, 0x9C, 0x8D, 0xE5, 0x8A, 0xA1}, "服务"},
                    CodePageCase{"Utf16", 1200, {0x0D, 0x67, 0xA1, 0x52}, "服务"},
                    CodePageCase{"MacRoman", 10000, {'c', 'a', 'f', 0x8E}, "café"},
                    CodePageCase{"MacRomanOfOlderExcel", 32768, {0x8E, 0xA5}, "é•"},
                    CodePageCase{"Windows1252", 1252, {'c', 'a', 'f', 0xE9, 0x80}, "café€"},
                    CodePageCase{"UnknownFallsBackToLatin1", 1, {'c', 'a', 'f', 0xE9}, "café"}),
    [](const auto& info) { return std::string(info.param.name); });

class FileReplaceTest : public testing::Test {
protected:
    // Each test gets a fresh temporary directory from the fixture, so counts of directory entries
    // see only that test's files.
    fs::path dir = testsupport::makeTempDir();
    fs::path target = dir / "file.bin";
    const Bytes content{1, 2, 3, 4};
};

TEST_F(FileReplaceTest, NewFileIsOwnerOnlyAndExistingKeepsItsMode) {
    ASSERT_TRUE(xls::replaceFile(target, content));
    EXPECT_EQ(readBytes(target), content);
    // A newly created file is readable and writable by its owner only.
    EXPECT_EQ(modeOf(target), 0600u);

    // Changing the mode before the second replacement checks that an existing file's mode carries
    // over to its replacement.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(xls::replaceFile(target, Bytes{9}));
    EXPECT_EQ(readBytes(target), Bytes{9});
    EXPECT_EQ(modeOf(target), 0640u);
}

// A write that fails half-way (here: the file size limit, as a full disk
// would) leaves the old file whole and no temporary file behind, and the
// limit's signal does not end the process.
TEST_F(FileReplaceTest, FailedWriteKeepsTheOldFile) {
    writeBytes(target, content);
    const Bytes large(1 << 20, 7);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    // Only the soft limit drops to 4096 bytes, so restoring previous afterwards stays within the
    // hard limit. The 1 MiB write must fail partway.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool replaced = xls::replaceFile(target, large);
    ::setrlimit(RLIMIT_FSIZE, &previous);

    EXPECT_FALSE(replaced);
    EXPECT_EQ(readBytes(target), content);
    // The only entry left is the original file; no temporary file remains beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(FileReplaceTest, MissingDirectoryFails) {
    // replaceFile does not create the missing parent directory.
    EXPECT_FALSE(xls::replaceFile(dir / "absent" / "file.bin", content));
}

TEST(XlsWorkbookWriter, SavesACompoundDocumentTheReaderOpens) {
    const fs::path path = fs::path(testsupport::makeTempDir()) / "book.xls";
    ASSERT_TRUE(xls::saveWorkbook(path, serverSheet(2, 10)));
    const Bytes head = readBytes(path);
    // These eight bytes are the compound document file signature.
    const Bytes signature{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    ASSERT_GE(head.size(), 8u);
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), head.begin()));
    const xls::XlsSheetReader reader(path);
    EXPECT_EQ(reader.cellText(0, 1), "服务器");
    EXPECT_EQ(reader.cellText(2, 0), "2");
    EXPECT_EQ(reader.cellText(2, 1), "host2");
}

TEST(Worksheet, RefusesCellsOutsideTheSheet) {
    xls::Worksheet sheet;
    // Rows run to 65535 and columns to 255, so these are the first indices past each limit.
    EXPECT_THROW(sheet.setText(65536, 0, "x"), std::out_of_range);
    EXPECT_THROW(sheet.setNumber(0, 256, 1), std::out_of_range);
    sheet.setText(0, 0, "x");
    // Setting empty text on an existing cell removes it.
    sheet.setText(0, 0, "");
    EXPECT_TRUE(sheet.cells().empty()) << "an empty text leaves no cell";
}
