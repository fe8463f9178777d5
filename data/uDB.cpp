// The database routines over this thread's shared connection and queries.
#include "data/uDB.h"

#include <exception>

#include "data/uGlobal.h"
#include "platform/odbc/DbConnection.h"
#include "platform/odbc/DbError.h"
#include "platform/odbc/DbQuery.h"

namespace {
// Kept per thread, like the connection it describes.
thread_local std::string t_sConnectionString;
thread_local bool t_bLostConnection = false;
}  // namespace

std::string FormatConnectionString(const std::string& sServer, const std::string& sPort,
                                   const std::string& sDB, const std::string& sUser,
                                   const std::string& sPWD) {
    return "Provider=SQLOLEDB.1;Data Source=" + sServer + "," + sPort + ";Initial Catalog=" + sDB +
           ";User ID=" + sUser + ";Password=" + sPWD + ";Persist Security Info=True;";
}

std::string ConnectionString() { return t_sConnectionString; }

bool OpenDB(const std::string& sServer, const std::string& sPort, const std::string& sDB,
            const std::string& sUser, const std::string& sPWD) {
    if (!g_conDB) return false;
    try {
        g_conDB->close();
        const db::DbTarget target{sServer, sPort, sDB, sUser, sPWD};
        if (!target.empty()) {
            g_sCurServer = sServer;
            g_sCurDB = sDB;
            t_sConnectionString = FormatConnectionString(sServer, sPort, sDB, sUser, sPWD);
            // The ODBC driver gets the same five values, each quoted, so no
            // value can break the string or add attributes to it.
            g_conDB->setTarget(target);
        }
        return g_conDB->open() && g_conDB->connected();
    } catch (const std::exception&) {
        g_conDB->close();
        return false;
    }
}

namespace {

// A statement that timed out or was cancelled also leaves a dead link behind
// (the driver gives up on the server's answer), but running it again would
// only wait as long once more.
bool TimedOutOrCancelled(const db::DbError& e) {
    return e.sqlState() == "HYT00" || e.sqlState() == "HYT01" || e.sqlState() == "HY008";
}

// A server that went away (and may be back) shows as a dead link only at the
// next statement, which closes the connection (db::DbConnection). That
// statement runs once more on a fresh connection to the same target, so the
// command that met the dead link works; every statement is a read, so
// running it again is harmless.
void OpenReconnecting(db::DbQuery& qry) {
    db::DbConnection* connection = qry.connection();
    const bool wasOpen = connection && connection->connected();
    try {
        qry.open();
        return;
    } catch (const db::DbError& e) {
        if (TimedOutOrCancelled(e) || !wasOpen || connection->connected() || !connection->open())
            throw;
    }
    qry.open();
}

// A refused statement leaves its connection open; a lost one is closed by
// then (db::DbConnection), and one that timed out may not be, yet the server
// did not answer in time.
bool LostConnection(const std::exception& failure, const db::DbQuery& qry) {
    if (!qry.connection() || !qry.connection()->connected()) return true;
    const auto* error = dynamic_cast<const db::DbError*>(&failure);
    if (!error) return false;
    const std::string& state = error->sqlState();
    return state == "HYT00" || state == "HYT01" || state.starts_with("08");
}

}  // namespace

std::string QuotedStr(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    out += '\'';
    return out;
}

bool TableExists(const std::string& sTable) {
    const std::string literal = QuotedStr(g_sCurDB + "." + "dbo" + "." + sTable);
    return GetIntValue("sysobjects", "Count(*)", "id = object_id(" + literal + ")") > 0;
}

void OpenQuery(db::DbQuery& qry, const std::string& sSQL) {
    t_bLostConnection = false;
    try {
        qry.setConnection(g_conDB);
        qry.setSql(sSQL);
        OpenReconnecting(qry);
    } catch (const std::exception& e) {
        qry.close();
        t_bLostConnection = LostConnection(e, qry);
    }
}

bool LastFailureLostConnection() { return t_bLostConnection; }

std::int32_t GetIntValue(const std::string& sTable, const std::string& sExpr,
                         const std::string& sWhere) {
    if (!g_qryTmp) return 0;
    std::string sql = "select " + sExpr + " from " + "dbo" + "." + sTable;
    if (!sWhere.empty()) sql += " where " + sWhere + " ";
    t_bLostConnection = false;
    try {
        g_qryTmp->close();
        g_qryTmp->setSql(sql);
        OpenReconnecting(*g_qryTmp);
        return g_qryTmp->eof() ? 0 : g_qryTmp->firstAsInt();
    } catch (const std::exception& e) {
        g_qryTmp->close();
        t_bLostConnection = LostConnection(e, *g_qryTmp);
        return 0;
    }
}
