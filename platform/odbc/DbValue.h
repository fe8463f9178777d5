// A value read from a result column. NULL is a state of its own; the
// "NULL reads as 0 / empty" rules are applied by the readers of DbQuery.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace db {

using Bytes = std::vector<std::uint8_t>;

struct DateTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    bool operator==(const DateTime&) const = default;
};

struct Null {
    bool operator==(const Null&) const = default;
};

// Texts are UTF-8 whatever the column's type or collation.
using Value = std::variant<Null, std::int64_t, double, std::string, Bytes, DateTime>;

inline bool isNull(const Value& v) { return std::holds_alternative<Null>(v); }

}  // namespace db
