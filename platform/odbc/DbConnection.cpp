// A connection to SQL Server through unixODBC and the FreeTDS driver.
#include "platform/odbc/DbConnection.h"

#include <string>

#include "platform/odbc/OdbcCall.h"

namespace db {

namespace {

constexpr SQLULEN kLoginTimeoutSeconds = 15;

// FreeTDS 1.3's defaults do not fit: its TDS version auto-detection retries
// logins and can outlast the login time-out, and its client charset is
// ISO-8859-1. TDS 7.2 is what SQL Server 2005 speaks and every later version
// still accepts. "request" encrypts where the server offers it, so servers
// that require encryption work too.
constexpr const char* kFixedAttributes = "TDS_Version=7.2;ClientCharset=UTF-8;Encryption=request;";

// FreeTDS releases differ in how they read a value in braces: newer ones
// take "}}" as one "}", 1.3 and older take everything up to the first "};".
// A connection string that only the newer reading rejects tells them apart
// without any network traffic that could wait (the older one is refused at
// once by port 1 of the loopback address).
bool driverUnescapesBraces() {
    static const bool unescapes = [] {
        try {
            odbc::Handle dbc(SQL_HANDLE_DBC, odbc::environment());
            std::string probe = "DRIVER={FreeTDS};APP={a}b};SERVER=127.0.0.1;PORT=1;";
            const SQLRETURN rc = SQLDriverConnect(
                dbc.get(), nullptr, reinterpret_cast<SQLCHAR*>(probe.data()),
                static_cast<SQLSMALLINT>(probe.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
            if (SQL_SUCCEEDED(rc)) return true;
            const std::string text =
                odbc::diagnostics(SQL_HANDLE_DBC, dbc.get(), "probe", rc).what();
            return text.find("Syntax error") != std::string::npos;
        } catch (const DbError&) {
            return true;
        }
    }();
    return unescapes;
}

// A value in braces, so that ";" and "}" cannot end it early or add attributes.
std::string braced(const std::string& value) {
    const bool unescapes = driverUnescapesBraces();
    if (!unescapes && value.find("};") != std::string::npos)
        throw DbError("this FreeTDS driver cannot take a value that holds \"};\"");
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}' && unescapes) out += '}';
    }
    out += '}';
    return out;
}

std::string connectionString(const DbTarget& t) {
    std::string s = "DRIVER={FreeTDS};SERVER=" + braced(t.server) + ";";
    if (!t.port.empty()) s += "PORT=" + braced(t.port) + ";";
    s += "DATABASE=" + braced(t.database) + ";UID=" + braced(t.user) +
         ";PWD=" + braced(t.password) + ";" + kFixedAttributes;
    return s;
}

}  // namespace

struct DbConnection::Impl {
    DbTarget target;
    odbc::Handle dbc;  // allocated while connected
    std::string lastError;
};

DbConnection::DbConnection() : m_impl(std::make_unique<Impl>()) {}
DbConnection::~DbConnection() = default;

void DbConnection::setTarget(const DbTarget& target) { m_impl->target = target; }
const DbTarget& DbConnection::target() const { return m_impl->target; }

bool DbConnection::open() {
    close();
    if (m_impl->target.empty()) {
        m_impl->lastError = "no server or database given";
        return false;
    }
    try {
        // The wide call: the ANSI one would hand the driver the string before it
        // knows the client charset, and FreeTDS then reads a password or name
        // outside ASCII as ISO-8859-1.
        std::basic_string<SQLWCHAR> text = odbc::wideText(connectionString(m_impl->target));
        odbc::Handle dbc(SQL_HANDLE_DBC, odbc::environment());
        odbc::check(SQLSetConnectAttr(dbc.get(), SQL_ATTR_LOGIN_TIMEOUT,
                                      reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0),
                    dbc, "SQLSetConnectAttr(SQL_ATTR_LOGIN_TIMEOUT)");
        const SQLRETURN rc = SQLDriverConnectW(dbc.get(), nullptr, text.data(),
                                               static_cast<SQLSMALLINT>(text.size()), nullptr, 0,
                                               nullptr, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) {
            m_impl->lastError = odbc::diagnostics(SQL_HANDLE_DBC, dbc.get(), "connect", rc).what();
            return false;
        }
        m_impl->dbc = std::move(dbc);
        m_impl->lastError.clear();
        return true;
    } catch (const DbError& e) {
        m_impl->lastError = e.what();
        return false;
    }
}

void DbConnection::close() noexcept { m_impl->dbc.reset(); }

bool DbConnection::connected() const { return static_cast<bool>(m_impl->dbc); }

const std::string& DbConnection::lastError() const { return m_impl->lastError; }

void* DbConnection::nativeHandle() const { return m_impl->dbc.get(); }

void DbConnection::statementFailed(const std::string& text) noexcept {
    try {
        m_impl->lastError = text;
    } catch (...) {
    }
    if (!m_impl->dbc) return;
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (SQL_SUCCEEDED(
            SQLGetConnectAttr(m_impl->dbc.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
        dead == SQL_CD_TRUE)
        close();
}

}  // namespace db
