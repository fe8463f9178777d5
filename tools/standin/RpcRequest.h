// Parsing of RPC requests: the ODBC driver runs prepared statements through the
// system procedures sp_prepexec, sp_prepare, sp_execute, sp_executesql and
// sp_unprepare instead of plain SQL batches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

enum class SystemProcedure { ExecuteSql, Prepare, Execute, PrepExec, Unprepare, Other };

struct RpcParameter {
    std::string name;
    bool isNull = true;
    bool isText = false;     // a character type; text holds its UTF-8 value
    bool isInteger = false;  // an integer type; integer holds its value
    std::string text;
    std::int64_t integer = 0;
};

struct RpcRequest {
    SystemProcedure procedure = SystemProcedure::Other;
    std::string procedureName;
    std::vector<RpcParameter> parameters;
};

// Parses the payload after ALL_HEADERS; nullopt when it is malformed or uses a
// parameter type the stand-in does not read.
std::optional<RpcRequest> parseRpc(std::string_view payload);

}  // namespace standin
