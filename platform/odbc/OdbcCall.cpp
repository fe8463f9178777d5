// The ODBC environment, owning handles and the checking helper.
#include "platform/odbc/OdbcCall.h"

#include <algorithm>
#include <string>
#include <utility>

namespace db::odbc {

SQLHENV environment() {
    // Never freed: connections owned by static objects may outlive any
    // other static, and the process's end releases the handle anyway.
    static const SQLHENV env = [] {
        SQLHENV handle = SQL_NULL_HENV;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle)))
            throw DbError("cannot allocate the ODBC environment");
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

}  // namespace

DbError diagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string_view context, SQLRETURN rc) {
    std::string message;
    std::string firstState;
    long firstNative = 0;
    for (SQLSMALLINT record = 1; handle != SQL_NULL_HANDLE; ++record) {
        SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        std::string text(512, '\0');
        SQLRETURN got = SQLGetDiagRec(type, handle, record, state, &native,
                                      reinterpret_cast<SQLCHAR*>(text.data()),
                                      static_cast<SQLSMALLINT>(text.size()), &length);
        if (got == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
            text.assign(static_cast<std::size_t>(length) + 1, '\0');
            got = SQLGetDiagRec(type, handle, record, state, &native,
                                reinterpret_cast<SQLCHAR*>(text.data()),
                                static_cast<SQLSMALLINT>(text.size()), &length);
        }
        if (!SQL_SUCCEEDED(got)) break;
        text.resize(std::min<std::size_t>(static_cast<std::size_t>(length), text.size()));
        // The state of the first error, else of the first record: a warning
        // may come before the error that failed the call.
        const std::string stateText = reinterpret_cast<const char*>(state);
        if (record == 1 || (isWarningState(firstState) && !isWarningState(stateText))) {
            firstState = stateText;
            firstNative = native;
        }
        if (record > 1) message += '\n';
        message += text;
    }
    if (message.empty())
        message = std::string(context) + " failed (ODBC return code " + std::to_string(rc) + ")";
    return DbError(std::move(message), std::move(firstState), firstNative);
}

namespace {

// Whether a diagnostic record of the handle is an error. The driver returns
// success with info for the rows it got before a server error, so the
// states tell an error from a warning.
bool holdsError(SQLSMALLINT type, SQLHANDLE handle) {
    for (SQLSMALLINT record = 1;; ++record) {
        SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(
                SQLGetDiagRec(type, handle, record, state, &native, nullptr, 0, &length)))
            return false;
        if (!isWarningState(reinterpret_cast<const char*>(state))) return true;
    }
}

}  // namespace

SQLRETURN check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, std::string_view context) {
    if (rc == SQL_SUCCESS || rc == SQL_NO_DATA) return rc;
    if (rc == SQL_SUCCESS_WITH_INFO && !holdsError(type, handle)) return rc;
    throw diagnostics(type, handle, context, rc);
}

std::basic_string<SQLWCHAR> wideText(const std::string& utf8) {
    std::basic_string<SQLWCHAR> out;
    std::size_t i = 0;
    // One code point from utf8[i...], advancing i; U+FFFD for a bad sequence.
    auto decode = [&]() -> char32_t {
        const auto lead = static_cast<unsigned char>(utf8[i++]);
        if (lead < 0x80) return lead;
        const int extra = lead >> 5 == 0x6 ? 1 : lead >> 4 == 0xE ? 2 : lead >> 3 == 0x1E ? 3 : 0;
        if (extra == 0 || i + extra > utf8.size()) return 0xFFFD;
        char32_t code = lead & (0x3F >> extra);
        for (int k = 0; k < extra; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if (next >> 6 != 0x2) return 0xFFFD;
            code = code << 6 | (next & 0x3F);
        }
        i += extra;
        return code > 0x10FFFF || (code >= 0xD800 && code < 0xE000) ? 0xFFFD : code;
    };
    while (i < utf8.size()) {
        const char32_t code = decode();
        if (code >= 0x10000) {
            out += static_cast<SQLWCHAR>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<SQLWCHAR>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<SQLWCHAR>(code);
        }
    }
    return out;
}

}  // namespace db::odbc
