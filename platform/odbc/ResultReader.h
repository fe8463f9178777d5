// Reads the whole result of an executed statement into a ResultSet: bound
// columns fetched in row arrays, the way the driver is fastest; columns
// without a bounded size (varchar(max), text, image) fall back to
// SQLGetData row by row.
#pragma once

#include <memory>

#include "platform/odbc/OdbcCall.h"
#include "platform/odbc/ResultSet.h"

namespace db::odbc {

// The first result of the statement that has columns; a result without
// columns when the statement produced none. Throws DbError.
std::unique_ptr<ResultSet> readResult(const Handle& statement);

}  // namespace db::odbc
