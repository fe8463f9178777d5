// Internals of the database layer: the process's ODBC environment, an owning
// handle type, and the one check that every ODBC call goes through, so that
// error translation lives in one place.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "platform/odbc/DbError.h"

namespace db::odbc {

// The largest buffer, in characters, for a call that takes its size as a
// SQLSMALLINT: a larger size would wrap.
constexpr std::size_t kLargestSmallBuffer = std::numeric_limits<SQLSMALLINT>::max();

// After a call wrote text into `buffer` and told its whole `length` without
// the NUL: when the text did not fit and a larger buffer can hold more,
// makes the buffer fit it and returns true, to read again.
template <class Buffer>
bool grownToFit(Buffer& buffer, SQLSMALLINT length) {
    const auto whole = static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)) + 1;
    if (whole <= buffer.size() || buffer.size() >= kLargestSmallBuffer) return false;
    buffer.assign(std::min(whole, kLargestSmallBuffer), 0);
    return true;
}

// How much of the text the last read left in `buffer`: all of it, or what
// fitted before the NUL when it was cut.
template <class Buffer>
std::size_t textRead(const Buffer& buffer, SQLSMALLINT length) {
    return std::min(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                    buffer.empty() ? 0 : buffer.size() - 1);
}

// The process-wide ODBC 3 environment, allocated on first use.
SQLHENV environment();

// Owns one ODBC handle and frees it on destruction. A connection handle is
// disconnected first; a statement handle is cancelled first.
class Handle {
public:
    Handle() = default;
    Handle(SQLSMALLINT type, SQLHANDLE parent);  // allocates; throws DbError
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    SQLHANDLE get() const { return m_handle; }
    SQLSMALLINT type() const { return m_type; }
    explicit operator bool() const { return m_handle != SQL_NULL_HANDLE; }
    void reset() noexcept;

private:
    SQLSMALLINT m_type = 0;
    SQLHANDLE m_handle = SQL_NULL_HANDLE;
};

// Every diagnostic record of the handle, joined line by line, with the
// SQLSTATE and native error of the first. `context` names the call when the
// driver gave no record.
DbError diagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string_view context,
                    SQLRETURN rc = SQL_ERROR);

// Passes SQL_SUCCESS, SQL_NO_DATA and SQL_SUCCESS_WITH_INFO with warnings
// only through; throws the handle's diagnostics for anything else, so an
// error that arrives after some rows fails the call that delivers them.
SQLRETURN check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, std::string_view context);
inline SQLRETURN check(SQLRETURN rc, const Handle& handle, std::string_view context) {
    return check(rc, handle.type(), handle.get(), context);
}

// Text for the driver's wide (UTF-16) calls. FreeTDS converts the text of
// the narrow calls with iconv's UCS-2, which has no room for characters
// outside the Basic Multilingual Plane. Throws DbError for text that is not
// well-formed UTF-8.
std::basic_string<SQLWCHAR> wideText(const std::string& utf8);

}  // namespace db::odbc
