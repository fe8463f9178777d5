// Encoding of the TDS tokens in a server's reply.
#include "TokenWriter.h"

#include "TextCodec.h"

namespace standin {
namespace {

// Written as the server name in every INFO and ERROR token.
constexpr const char* kServerName = "KORVANE-STANDIN";

enum Token : std::uint8_t {
    kColMetadata = 0x81,
    kError = 0xAA,
    kInfo = 0xAB,
    kLoginAck = 0xAD,
    kEnvChange = 0xE3,
    kReturnStatus = 0x79,
    kReturnValue = 0xAC,
};

// Writes a token whose body follows a two-byte length.
template <typename Body>
void withLength(std::string& out, std::uint8_t token, Body&& body) {
    // Writes a zero length, runs the body, then patches in the number of bytes written after the
    // two length bytes, little-endian. A 20-byte body gets 14 00.
    putU8(out, token);
    const std::size_t lengthAt = out.size();
    putU16(out, 0);
    body();
    const std::size_t length = out.size() - lengthAt - 2;
    out[lengthAt] = static_cast<char>(length & 0xFF);
    out[lengthAt + 1] = static_cast<char>(length >> 8);
}

}  // namespace

void putU8(std::string& out, std::uint8_t v) { out += static_cast<char>(v); }

// Every multi-byte field is little-endian, low byte first; putU32 writes 0x12345678 as 78 56 34
// 12.
void putU16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void putU32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void putU64(std::string& out, std::uint64_t v) {
    for (int shift = 0; shift < 64; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The length byte counts UTF-16 units and is filled in after encoding. Example: "abc" gives 03 61
// 00 62 00 63 00.
void putBVarchar(std::string& out, std::string_view utf8) {
    const std::size_t at = out.size();
    putU8(out, 0);
    out[at] = static_cast<char>(appendUtf16le(out, utf8));
}

// Same scheme as putBVarchar, with a two-byte unit count.
void putUsVarchar(std::string& out, std::string_view utf8) {
    const std::size_t at = out.size();
    putU16(out, 0);
    const std::size_t units = appendUtf16le(out, utf8);
    out[at] = static_cast<char>(units & 0xFF);
    out[at + 1] = static_cast<char>(units >> 8);
}

// The body is: interface byte, TDS version, program name, then four program-version bytes. Unlike
// the other fields, the TDS version is written big-endian, so 0x74000004 gives 74 00 00 04.
void writeLoginAck(std::string& out, std::uint32_t tdsVersion) {
    withLength(out, kLoginAck, [&] {
        putU8(out, 1);  // T-SQL interface
        for (int shift = 24; shift >= 0; shift -= 8)
            putU8(out, static_cast<std::uint8_t>(tdsVersion >> shift));
        putBVarchar(out, "Microsoft SQL Server");
        // Version 15.0.2000 (SQL Server 2019).
        putU8(out, 15);
        putU8(out, 0);
        putU8(out, 0x07);
        putU8(out, 0xD0);
    });
}

void writeEnvChange(std::string& out, std::uint8_t type, std::string_view newValue,
                    std::string_view oldValue) {
    withLength(out, kEnvChange, [&] {
        putU8(out, type);
        putBVarchar(out, newValue);
        putBVarchar(out, oldValue);
    });
}

// Type 7 carries binary values: a length byte of 5, the collation bytes as the new value, then an
// empty old value of length 0.
void writeCollationChange(std::string& out) {
    withLength(out, kEnvChange, [&] {
        putU8(out, 7);
        putU8(out, sizeof kChinesePrcCiAs);
        out.append(reinterpret_cast<const char*>(kChinesePrcCiAs), sizeof kChinesePrcCiAs);
        putU8(out, 0);
    });
}

// Fields in order: the number as four bytes, state, severity, the text with a two-byte length, the
// server name, an empty procedure name, and line number 1. The line number takes four bytes from
// TDS 7.2 on and two before.
void writeMessage(std::string& out, bool isError, const ServerMessage& message,
                  std::uint32_t tdsVersion) {
    withLength(out, isError ? kError : kInfo, [&] {
        putU32(out, static_cast<std::uint32_t>(message.number));
        putU8(out, message.state);
        putU8(out, message.severity);
        putUsVarchar(out, message.text);
        putBVarchar(out, kServerName);
        putBVarchar(out, "");
        if (tdsVersion >= kTds72)
            putU32(out, 1);
        else
            putU16(out, 1);
    });
}

// No length prefix. The row count takes eight bytes from TDS 7.2 on; earlier versions get only its
// low 32 bits.
void writeDone(std::string& out, std::uint16_t status, std::uint16_t command, std::uint64_t rows,
               std::uint32_t tdsVersion, DoneToken token) {
    putU8(out, static_cast<std::uint8_t>(token));
    putU16(out, status);
    putU16(out, command);
    if (tdsVersion >= kTds72)
        putU64(out, rows);
    else
        putU32(out, static_cast<std::uint32_t>(rows));
}

void writeReturnStatus(std::string& out, std::int32_t status) {
    putU8(out, kReturnStatus);
    // A negative status is written through its two's-complement bit pattern.
    putU32(out, static_cast<std::uint32_t>(status));
}

// Fields in order: ordinal, name, status, user type (four bytes from TDS 7.2, two before), flags,
// then INTN type info with a maximum length of 4, the actual length 4, and the value.
void writeReturnValue(std::string& out, std::uint16_t ordinal, std::string_view name,
                      std::int32_t value, std::uint32_t tdsVersion) {
    putU8(out, kReturnValue);
    putU16(out, ordinal);
    putBVarchar(out, name);
    putU8(out, 0x01);  // output parameter
    if (tdsVersion >= kTds72)
        putU32(out, 0);
    else
        putU16(out, 0);
    putU16(out, 0x0001);  // nullable
    putU8(out, 0x26);     // INTN(4)
    putU8(out, 4);
    putU8(out, 4);
    putU32(out, static_cast<std::uint32_t>(value));
}

// Writes the column count, then for each column: user type, nullable flags, type info and name.
// Integer kinds share INTN and differ only in width. Both text kinds carry their maximum byte
// length and the collation, while varbinary carries only its maximum length.
void writeColumnMetadata(std::string& out, const std::vector<ResultColumn>& columns,
                         std::uint32_t tdsVersion) {
    putU8(out, kColMetadata);
    putU16(out, static_cast<std::uint16_t>(columns.size()));
    for (const auto& column : columns) {
        if (tdsVersion >= kTds72)
            putU32(out, 0);  // user type
        else
            putU16(out, 0);
        putU16(out, 0x0001);  // nullable
        switch (column.kind) {
            case ColumnKind::TinyInt:
            case ColumnKind::SmallInt:
            case ColumnKind::Int:
            case ColumnKind::BigInt:
                putU8(out, 0x26);  // INTN
                // Widths: TinyInt 1, SmallInt 2, Int 4, BigInt 8 bytes.
                putU8(out, column.kind == ColumnKind::TinyInt    ? 1
                           : column.kind == ColumnKind::SmallInt ? 2
                           : column.kind == ColumnKind::Int      ? 4
                                                                 : 8);
                break;
            case ColumnKind::Bit:
                putU8(out, 0x68);  // BITN
                putU8(out, 1);
                break;
            case ColumnKind::Float:
                putU8(out, 0x6D);  // FLTN
                putU8(out, 8);
                break;
            case ColumnKind::DateTime:
                putU8(out, 0x6F);  // DATETIMN
                putU8(out, 8);
                break;
            case ColumnKind::VarChar:
            case ColumnKind::NVarChar:
                // 0xA7 is the varchar form and 0xE7 the nvarchar form; both are followed by the
                // same two-byte maximum length and collation bytes.
                putU8(out, column.kind == ColumnKind::VarChar ? 0xA7 : 0xE7);
                putU16(out, column.maxBytes);
                out.append(reinterpret_cast<const char*>(kChinesePrcCiAs), sizeof kChinesePrcCiAs);
                break;
            case ColumnKind::VarBinary:
                putU8(out, 0xA5);  // BIGVARBIN
                putU16(out, column.maxBytes);
                break;
        }
        // The column name follows its type info, with a one-byte length in UTF-16 units.
        putBVarchar(out, column.name);
    }
}

}  // namespace standin
