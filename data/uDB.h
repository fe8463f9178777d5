// The database routines: open this thread's shared connection on a target,
// test a table, run a statement on a query, read one integer. They report
// failure only by their results (false, 0, a closed query) and show nothing.
#pragma once

#include <cstdint>
#include <string>

namespace db {
class DbQuery;
}

// Closes this thread's shared connection; unless all five values are empty,
// records sServer/sDB as the current pair and makes them the target; opens
// it. Returns whether it is connected.
bool OpenDB(const std::string& sServer, const std::string& sPort, const std::string& sDB,
            const std::string& sUser, const std::string& sPWD);

// Whether the table exists in the current database (g_sCurDB), through sysobjects.
bool TableExists(const std::string& sTable);

// Binds qry to this thread's shared connection and runs sSQL; any failure
// leaves the query closed, which reads as a result without rows.
void OpenQuery(db::DbQuery& qry, const std::string& sSQL);

// Whether the last statement that OpenQuery or GetIntValue ran on this thread
// failed through the connection itself: lost and not reopened, or timed out.
// False after one that succeeded or that the server refused (a table that
// does not exist), which leaves the connection as it was.
bool LastFailureLostConnection();

// "select sExpr from dbo.sTable" with " where sWhere " when a condition is
// given, run on g_qryTmp: the first column of the first row, 0 when there is
// no row, the value is NULL or anything fails.
std::int32_t GetIntValue(const std::string& sTable, const std::string& sExpr,
                         const std::string& sWhere);

// s as an SQL string literal: in single quotes, every single quote doubled.
std::string QuotedStr(const std::string& s);

// The connection string in its documented form, the five values inserted as
// given; ConnectionString() is the one OpenDB last built on this thread
// (empty before any target).
std::string FormatConnectionString(const std::string& sServer, const std::string& sPort,
                                   const std::string& sDB, const std::string& sUser,
                                   const std::string& sPWD);
std::string ConnectionString();
