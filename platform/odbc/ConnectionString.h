// The connection string for FreeTDS through unixODBC. Two parsers read it: the
// driver manager first (it picks the library to load from DRIVER=, and acts on
// DSN=, FILEDSN= and SAVEFILE=), then the driver. A value must not be able to
// end early in either reading and add keywords of its own.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/odbc/DbConnection.h"

namespace db {

// The string for `target`, to be passed through the wide SQLDriverConnectW.
// Throws DbError naming the field, never its value, when a value cannot be
// carried so that both parsers read exactly the keywords written here.
std::string connectionString(const DbTarget& target);

using ConnectionKeywords = std::vector<std::pair<std::string, std::string>>;

// Every keyword and value, in order, as unixODBC 2.3's driver manager reads
// `text`: a keyword runs to the next "=", a value in braces to the first "}"
// that is not doubled ("}}" reads as "}"), any other value to the next ";".
// Of keywords named alike, the driver manager acts on the last.
ConnectionKeywords driverManagerReading(std::string_view text);

}  // namespace db
