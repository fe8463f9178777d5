// A statement the server refuses: the SQL Server error number, severity and text
// that go into the ERROR token.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace standin {

class SqlFailure : public std::runtime_error {
public:
    SqlFailure(std::int32_t number, std::string text, std::uint8_t severity = 16)
        : std::runtime_error(text), number_(number), severity_(severity) {}
    std::int32_t number() const { return number_; }
    std::uint8_t severity() const { return severity_; }

    static SqlFailure syntaxNear(const std::string& token) {
        return SqlFailure(102, "Incorrect syntax near '" + token + "'.", 15);
    }
    static SqlFailure invalidObject(const std::string& name) {
        return SqlFailure(208, "Invalid object name '" + name + "'.");
    }
    static SqlFailure invalidColumn(const std::string& name) {
        return SqlFailure(207, "Invalid column name '" + name + "'.");
    }

private:
    std::int32_t number_;
    std::uint8_t severity_;
};

}  // namespace standin
