// The ODBC environment, owning handles and the checking helper.
#include "platform/odbc/OdbcCall.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "platform/unicode/Utf16.h"

namespace db::odbc {

SQLHENV environment() {
    // Never freed: connections owned by static objects may outlive any
    // other static, and the process's end releases the handle anyway.
    static const SQLHENV env = [] {
        SQLHENV handle = SQL_NULL_HENV;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle)))
            throw DbError("无法分配ODBC环境。");
        check(SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION,
                            reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_HANDLE_ENV, handle, "SQLSetEnvAttr(SQL_ATTR_ODBC_VERSION)");
        return handle;
    }();
    return env;
}

Handle::Handle(SQLSMALLINT type, SQLHANDLE parent) : m_type(type) {
    const SQLSMALLINT parentType = type == SQL_HANDLE_DBC ? SQL_HANDLE_ENV : SQL_HANDLE_DBC;
    check(SQLAllocHandle(type, parent, &m_handle), parentType, parent, "SQLAllocHandle");
}

Handle::Handle(Handle&& other) noexcept
    : m_type(other.m_type), m_handle(std::exchange(other.m_handle, nullptr)) {}

Handle& Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        reset();
        m_type = other.m_type;
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

void Handle::reset() noexcept {
    if (m_handle == SQL_NULL_HANDLE) return;
    if (m_type == SQL_HANDLE_DBC) SQLDisconnect(m_handle);
    if (m_type == SQL_HANDLE_STMT) SQLCancel(m_handle);
    SQLFreeHandle(m_type, m_handle);
    m_handle = SQL_NULL_HANDLE;
}

namespace {

// Informational messages (server severity 10 or less) come as SQLSTATE class
// 01; success is class 00.
bool isWarningState(std::string_view state) {
    return state.substr(0, 2) == "00" || state.substr(0, 2) == "01";
}

// Room for most messages at the first reading; a longer one is read again at
// its length.
constexpr std::size_t kFirstMessageRoom = SQL_MAX_MESSAGE_LENGTH;

// The text up to `length` units or its NUL, as UTF-8.
std::string fromWide(const SQLWCHAR* text, std::size_t length) {
    return unicode::utf8FromUtf16(std::u16string(text, std::find(text, text + length, 0)));
}

struct DiagRecord {
    std::string state;
    long native = 0;
    std::string text;
};

// The handle's record `number`, or nullopt when it has none; its text only
// when asked for. Read through the wide call, whose lengths count UTF-16
// units: the narrow one hands a Chinese message or name over byte by byte as
// the driver manager narrows it, "好" as "}".
std::optional<DiagRecord> diagRecord(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number,
                                     bool withText) {
    SQLWCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    std::basic_string<SQLWCHAR> text(withText ? kFirstMessageRoom : 0, 0);
    do {
        const SQLRETURN got = SQLGetDiagRecW(type, handle, number, state, &native,
                                             text.empty() ? nullptr : text.data(),
                                             static_cast<SQLSMALLINT>(text.size()), &length);
        if (!SQL_SUCCEEDED(got)) return std::nullopt;
    } while (withText && grownToFit(text, length));
    DiagRecord record{fromWide(state, SQL_SQLSTATE_SIZE), native, {}};
    if (withText) record.text = fromWide(text.data(), textRead(text, length));
    return record;
}

}  // namespace

DbError diagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string_view context, SQLRETURN rc) {
    std::string message;
    std::string firstState;
    long firstNative = 0;
    for (SQLSMALLINT number = 1; handle != SQL_NULL_HANDLE; ++number) {
        const std::optional<DiagRecord> record = diagRecord(type, handle, number, true);
        if (!record) break;
        // The state of the first error, else of the first record: a warning
        // may come before the error that failed the call.
        if (number == 1 || (isWarningState(firstState) && !isWarningState(record->state))) {
            firstState = record->state;
            firstNative = record->native;
        }
        if (number > 1) message += '\n';
        message += record->text;
    }
    if (message.empty())
        message = std::string(context) + "失败（ODBC返回码" + std::to_string(rc) + "）。";
    return DbError(std::move(message), std::move(firstState), firstNative);
}

namespace {

// Whether a diagnostic record of the handle is an error. The driver returns
// success with info for the rows it got before a server error, so the
// states tell an error from a warning.
bool holdsError(SQLSMALLINT type, SQLHANDLE handle) {
    for (SQLSMALLINT number = 1;; ++number) {
        const std::optional<DiagRecord> record = diagRecord(type, handle, number, false);
        if (!record) return false;
        if (!isWarningState(record->state)) return true;
    }
}

}  // namespace

SQLRETURN check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, std::string_view context) {
    if (rc == SQL_SUCCESS || rc == SQL_NO_DATA) return rc;
    if (rc == SQL_SUCCESS_WITH_INFO && !holdsError(type, handle)) return rc;
    throw diagnostics(type, handle, context, rc);
}

std::basic_string<SQLWCHAR> wideText(const std::string& utf8) {
    const std::optional<std::u16string> utf16 = unicode::utf16FromUtf8(utf8);
    if (!utf16) throw DbError("文本不是有效的UTF-8，未发送。");
    return {utf16->begin(), utf16->end()};
}

}  // namespace db::odbc
