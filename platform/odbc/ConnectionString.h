// The connection string for FreeTDS through unixODBC. Two parsers read it: the
// driver manager first (it picks the library to load from DRIVER=, and acts on
// a few keywords of its own), then the driver. A value must reach the driver
// whole, and must not make the driver manager act on anything but our DRIVER.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/odbc/DbConnection.h"

namespace db {

// The string for `target`, to be passed through the wide SQLDriverConnectW.
// Throws DbError with a message for the user, naming the field, never its
// value, when a value cannot be carried: no host, a value too long for SQL
// Server, a port that is not one, or text that would reach either parser as
// more than that value.
std::string connectionString(const DbTarget& target);

using ConnectionKeywords = std::vector<std::pair<std::string, std::string>>;

// Every keyword and value, in order, as unixODBC 2.3's driver manager reads
// `text`: blanks and ";" before a keyword are skipped, the keyword runs to the
// next "=" as it stands, a value in braces to the first "}" that is not
// doubled ("}}" reads as "}"), any other value to the next ";".
ConnectionKeywords driverManagerReading(std::string_view text);

}  // namespace db
