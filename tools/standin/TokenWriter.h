// Encoders for the TDS tokens the stand-in sends: LOGINACK, ENVCHANGE,
// INFO/ERROR, DONE, COLMETADATA and the little-endian pieces they are made of.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ColumnType.h"

namespace standin {

constexpr std::uint32_t kTds71 = 0x71000001;
constexpr std::uint32_t kTds72 = 0x72090002;
constexpr std::uint32_t kTds74 = 0x74000004;

namespace done {
constexpr std::uint16_t kFinal = 0x00;
constexpr std::uint16_t kMore = 0x01;
constexpr std::uint16_t kError = 0x02;
constexpr std::uint16_t kCount = 0x10;
constexpr std::uint16_t kAttention = 0x20;
}  // namespace done

constexpr std::uint16_t kSelectCommand = 0xC1;

// DONE closes a statement of a batch; DONEINPROC a statement inside a
// procedure call, and DONEPROC the call itself.
enum class DoneToken : std::uint8_t { Done = 0xFD, DoneProc = 0xFE, DoneInProc = 0xFF };

// Chinese_PRC_CI_AS: LCID 0x0804, case-insensitive, accent-sensitive.
inline constexpr unsigned char kChinesePrcCiAs[5] = {0x04, 0x08, 0xD0, 0x00, 0x00};

void putU8(std::string& out, std::uint8_t v);
void putU16(std::string& out, std::uint16_t v);
void putU32(std::string& out, std::uint32_t v);
void putU64(std::string& out, std::uint64_t v);
// Length in UTF-16 units (one byte, or two for US_VARCHAR) followed by the text.
void putBVarchar(std::string& out, std::string_view utf8);
void putUsVarchar(std::string& out, std::string_view utf8);

void writeLoginAck(std::string& out, std::uint32_t tdsVersion);
void writeEnvChange(std::string& out, std::uint8_t type, std::string_view newValue,
                    std::string_view oldValue);
void writeCollationChange(std::string& out);

struct ServerMessage {
    std::int32_t number = 0;
    std::uint8_t state = 1;
    std::uint8_t severity = 16;
    std::string text;
};
void writeMessage(std::string& out, bool isError, const ServerMessage& message,
                  std::uint32_t tdsVersion);
void writeDone(std::string& out, std::uint16_t status, std::uint16_t command, std::uint64_t rows,
               std::uint32_t tdsVersion, DoneToken token = DoneToken::Done);
void writeReturnStatus(std::string& out, std::int32_t status);
// An int output parameter of a procedure call (the handle of a prepared statement).
void writeReturnValue(std::string& out, std::uint16_t ordinal, std::string_view name,
                      std::int32_t value, std::uint32_t tdsVersion);
void writeColumnMetadata(std::string& out, const std::vector<ResultColumn>& columns,
                         std::uint32_t tdsVersion);

}  // namespace standin
