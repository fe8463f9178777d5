// The one error type of the database layer: every diagnostic record the
// driver returned, with SQLSTATE and native error number of the first.
#pragma once

#include <stdexcept>
#include <string>

namespace db {

class DbError : public std::runtime_error {
public:
    DbError(std::string message, std::string sqlState = {}, long nativeError = 0)
        : std::runtime_error(std::move(message)),
          m_sqlState(std::move(sqlState)),
          m_nativeError(nativeError) {}

    const std::string& sqlState() const noexcept { return m_sqlState; }
    long nativeError() const noexcept { return m_nativeError; }
    // The server refused the statement because it names a table or view that
    // the database does not hold ("Invalid object name", error 208).
    bool namesMissingObject() const noexcept {
        return m_nativeError == 208 || m_sqlState == "42S02";
    }

private:
    std::string m_sqlState;
    long m_nativeError;
};

}  // namespace db
