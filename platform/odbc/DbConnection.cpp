// A connection to SQL Server through unixODBC and the FreeTDS driver.
#include "platform/odbc/DbConnection.h"

#include <cstdio>
#include <string>

#include "platform/odbc/ConnectionString.h"
#include "platform/odbc/LinkSpotter.h"
#include "platform/odbc/LinkWatch.h"
#include "platform/odbc/OdbcCall.h"
#include "platform/odbc/StatementCanceller.h"

namespace db {

namespace {

constexpr SQLULEN kLoginTimeoutSeconds = 15;

// FreeTDS releases differ in how they read a value in braces, and the string
// is composed for 1.3's reading: up to the first "};", with no "}}"
// undoubling. Another release may read a value holding "}" otherwise. The
// keywords stay ours either way (the driver manager's check), so only such a
// value is refused. The driver tells its version, without traffic, only once
// it is connected.
bool readsBracesAsComposed(SQLHDBC dbc) {
    char version[32] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_VER, version, sizeof version, &length)))
        return false;
    int major = 0, minor = 0;
    if (std::sscanf(version, "%d.%d", &major, &minor) != 2) return false;
    return major < 1 || (major == 1 && minor <= 3);
}

bool holdsBrace(const DbTarget& t) {
    for (const std::string* value : {&t.server, &t.port, &t.database, &t.user, &t.password})
        if (value->find('}') != std::string::npos) return true;
    return false;
}

constexpr const char* kHostNotFound = "服务器名称无法解析，找不到这台主机。";
constexpr const char* kStopped = "操作已停止，不再为它打开连接。";

}  // namespace

struct DbConnection::Impl {
    DbTarget target;
    odbc::Handle dbc;  // allocated while connected
    std::string lastError;
    std::shared_ptr<LinkWatch> watch = LinkWatch::create();
    StatementCanceller* canceller = nullptr;

    bool stopped() const { return canceller && canceller->cancelled(); }

    bool fail(std::string text) {
        lastError = std::move(text);
        watch->dropLink();
        return false;
    }
};

DbConnection::DbConnection() : m_impl(std::make_unique<Impl>()) {}
DbConnection::~DbConnection() = default;

void DbConnection::setTarget(const DbTarget& target) { m_impl->target = target; }
const DbTarget& DbConnection::target() const { return m_impl->target; }

bool DbConnection::open() {
    close();
    if (m_impl->target.empty()) return m_impl->fail("未指定服务器或数据库。");
    if (m_impl->stopped()) return m_impl->fail(kStopped);
    try {
        // The wide call: the ANSI one would hand the driver the string before it
        // knows the client charset, and FreeTDS then reads a password or name
        // outside ASCII as ISO-8859-1.
        std::basic_string<SQLWCHAR> text = odbc::wideText(connectionString(m_impl->target));
        odbc::Handle dbc(SQL_HANDLE_DBC, odbc::environment());
        odbc::check(SQLSetConnectAttr(dbc.get(), SQL_ATTR_LOGIN_TIMEOUT,
                                      reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0),
                    dbc, "SQLSetConnectAttr(SQL_ATTR_LOGIN_TIMEOUT)");
        SQLRETURN rc = SQL_ERROR;
        bool hostNotFound = false;
        {
            LinkSpotter spotter(*m_impl->watch);
            // NUL-terminated: a length as SQLSMALLINT would wrap for a long
            // string, and the values hold no NUL.
            rc = SQLDriverConnectW(dbc.get(), nullptr, text.data(), SQL_NTS, nullptr, 0, nullptr,
                                   SQL_DRIVER_NOPROMPT);
            if (SQL_SUCCEEDED(rc)) spotter.finish(dbc.get());
            hostNotFound = spotter.hostNotFound();
        }
        if (m_impl->stopped()) return m_impl->fail(kStopped);
        if (!SQL_SUCCEEDED(rc)) {
            std::string failure =
                odbc::diagnostics(SQL_HANDLE_DBC, dbc.get(), "SQLDriverConnectW", rc).what();
            if (hostNotFound) failure = kHostNotFound + ("\n" + failure);
            return m_impl->fail(std::move(failure));
        }
        // Asked of the driver itself after the connection is made: no traffic.
        if (holdsBrace(m_impl->target) && !readsBracesAsComposed(dbc.get()))
            return m_impl->fail(
                "此版本的FreeTDS驱动程序读取连接值中的右花括号的方式不同，"
                "服务器、端口号、数据库名、登录名或密码含有右花括号时无法使用它。");
        m_impl->dbc = std::move(dbc);
        m_impl->lastError.clear();
        return true;
    } catch (const DbError& e) {
        return m_impl->fail(e.what());
    }
}

void DbConnection::close() noexcept {
    m_impl->dbc.reset();
    m_impl->watch->dropLink();
}

bool DbConnection::connected() const { return static_cast<bool>(m_impl->dbc); }

const std::string& DbConnection::lastError() const { return m_impl->lastError; }

void DbConnection::setCanceller(StatementCanceller* canceller) {
    m_impl->canceller = canceller;
    if (canceller) canceller->setWatch(m_impl->watch);
}

StatementCanceller* DbConnection::canceller() const { return m_impl->canceller; }

void* DbConnection::nativeHandle() const { return m_impl->dbc.get(); }

LinkWatch& DbConnection::watch() const { return *m_impl->watch; }

namespace {

DbError explained(const DbError& failure, LinkWatch::Broken broken) {
    switch (broken) {
        case LinkWatch::Broken::AfterCancel:
            return DbError(std::string("语句已取消；服务器没有回应取消请求。\n") + failure.what(),
                           "HY008");
        case LinkWatch::Broken::AfterTimeOut:
            return DbError(std::string("语句超时；服务器没有回应取消请求。\n") + failure.what(),
                           "HYT00");
        case LinkWatch::Broken::No:
            break;
    }
    return failure;
}

}  // namespace

DbError DbConnection::statementFailed(const DbError& failure) noexcept {
    const LinkWatch::Broken broken = m_impl->watch->broken();
    try {
        DbError reported = explained(failure, broken);
        m_impl->lastError = reported.what();
        if (m_impl->dbc) {
            SQLUINTEGER dead = SQL_CD_FALSE;
            if (broken != LinkWatch::Broken::No ||
                (SQL_SUCCEEDED(SQLGetConnectAttr(m_impl->dbc.get(), SQL_ATTR_CONNECTION_DEAD, &dead,
                                                 0, nullptr)) &&
                 dead == SQL_CD_TRUE))
                close();
        }
        return reported;
    } catch (...) {
        return failure;
    }
}

}  // namespace db
