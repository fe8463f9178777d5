// A connection to SQL Server through unixODBC and the FreeTDS driver.
#include "platform/odbc/DbConnection.h"

#include <netdb.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/odbc/ConnectionString.h"
#include "platform/odbc/InstancePort.h"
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

constexpr const char* kStopped = "操作已停止，不再为它打开连接。";

// What the name service said, in the words of the host field.
std::string lookupFailureText(const LinkSpotter::LookupFailure& failure) {
    switch (failure.code) {
        case EAI_NONAME:
        case EAI_NODATA:
            return "服务器名称无法解析，找不到这台主机。";
        case EAI_AGAIN:
            return "服务器名称暂时无法解析：名称服务没有回应，请稍后再试。";
        case EAI_MEMORY:
            return "服务器名称无法解析：内存不足。";
        case EAI_SYSTEM:
            return "服务器名称无法解析：系统调用出错（" +
                   std::string(std::strerror(failure.error)) + "）。";
        default:
            return "服务器名称无法解析：名称服务出错（" + std::string(gai_strerror(failure.code)) +
                   "）。";
    }
}

std::string instanceFailureText(InstancePort::Outcome outcome) {
    switch (outcome) {
        case InstancePort::Outcome::NoTcp:
            return "服务器的实例不接受TCP连接：SQL Server Browser的回应中没有它的TCP端口号。";
        case InstancePort::Outcome::LookupFailed:
            return "服务器名称无法解析。";
        default:
            return "服务器的实例没有得到回应：这台主机的SQL Server Browser（UDP 1434端口）"
                   "没有告知实例的端口号。";
    }
}

// What the driver's open, and the instance query before it, came to.
struct DriverOpen {
    SQLRETURN rc = SQL_ERROR;
    std::optional<InstancePort::Outcome> instanceFailure;  // the driver was not asked
    std::optional<LinkSpotter::LookupFailure> lookupFailure;
};

// The user's message for an open that failed.
std::string failureText(const DriverOpen& opened, SQLHDBC dbc) {
    if (opened.instanceFailure)
        return opened.lookupFailure ? lookupFailureText(*opened.lookupFailure)
                                    : instanceFailureText(*opened.instanceFailure);
    std::string driver =
        odbc::diagnostics(SQL_HANDLE_DBC, dbc, "SQLDriverConnectW", opened.rc).what();
    if (!opened.lookupFailure) return driver;
    return lookupFailureText(*opened.lookupFailure) + "\n" + driver;
}

}  // namespace

struct DbConnection::Impl {
    DbTarget target;
    odbc::Handle dbc;  // allocated while connected
    std::string lastError;
    std::shared_ptr<LinkWatch> watch = LinkWatch::create();
    StatementCanceller* canceller = nullptr;

    bool stopped() const { return canceller && canceller->cancelled(); }

    // Connects `dbc` through the driver; a named instance at the port its
    // host's browser tells.
    DriverOpen connectDriver(SQLHDBC dbc, std::basic_string<SQLWCHAR> text) {
        DriverOpen opened;
        LinkSpotter spotter(*watch);
        if (const auto named = target.port.empty() ? namedInstance(target.server) : std::nullopt) {
            const InstancePort found = askInstancePort(*named, [this] { return stopped(); });
            if (found.outcome != InstancePort::Outcome::Found) {
                opened.instanceFailure = found.outcome;
                opened.lookupFailure = spotter.lookupFailure();
                return opened;
            }
            DbTarget direct = target;
            direct.server = named->host;
            direct.port = found.port;
            text = odbc::wideText(connectionString(direct));
        }
        // NUL-terminated: a length as SQLSMALLINT would wrap for a long
        // string, and the values hold no NUL.
        opened.rc = SQLDriverConnectW(dbc, nullptr, text.data(), SQL_NTS, nullptr, 0, nullptr,
                                      SQL_DRIVER_NOPROMPT);
        if (SQL_SUCCEEDED(opened.rc)) spotter.finish(dbc);
        opened.lookupFailure = spotter.lookupFailure();
        return opened;
    }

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
        const DriverOpen opened = m_impl->connectDriver(dbc.get(), std::move(text));
        if (m_impl->stopped()) return m_impl->fail(kStopped);
        if (opened.instanceFailure || !SQL_SUCCEEDED(opened.rc))
            return m_impl->fail(failureText(opened, dbc.get()));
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
