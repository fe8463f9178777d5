// Composing the connection string and checking it the way the driver manager reads it.
#include "platform/odbc/ConnectionString.h"

#include <cctype>
#include <optional>

#include "platform/odbc/DbError.h"
#include "platform/unicode/Utf16.h"

namespace db {

namespace {

constexpr const char* kDriver = "FreeTDS";

// FreeTDS 1.3's defaults do not fit: its TDS version auto-detection retries
// logins and can outlast the login time-out, and its client charset is
// ISO-8859-1. TDS 7.2 is what SQL Server 2005 speaks and every later version
// still accepts. "request" encrypts where the server offers it, so servers
// that require encryption work too.
const ConnectionKeywords kFixed = {
    {"TDS_Version", "7.2"}, {"ClientCharset", "UTF-8"}, {"Encryption", "request"}};

struct Field {
    const char* keyword;
    const char* name;  // for the user, in messages
    const std::string& value;
};

// FreeTDS 1.3 takes a value in braces up to the first "};" and undoubles
// nothing, so a value is carried as it is, and only "};" cannot be. The
// messages never quote the value: it may be a password.
void checkCarriable(const Field& field) {
    const std::string_view value = field.value;
    const std::string what = std::string("the ") + field.name;
    if (value.find('\0') != std::string_view::npos)
        throw DbError(what + " holds a NUL character, which cannot be passed to the driver");
    if (!unicode::utf16FromUtf8(value)) throw DbError(what + " is not valid UTF-8");
    if (value.find("};") != std::string_view::npos)
        throw DbError(what +
                      " holds a closing brace before a semicolon, which cannot be passed to the "
                      "driver");
}

// The driver manager narrows the wide string for its own reading by keeping
// the low byte of each UTF-16 unit, so "好" (U+597D) reads as "}" there.
std::string narrowedAsDriverManager(const std::string& utf8) {
    std::string narrow;
    const std::optional<std::u16string> wide = unicode::utf16FromUtf8(utf8);
    for (char16_t unit : wide.value()) narrow += static_cast<char>(unit & 0xFF);
    return narrow;
}

// The driver manager acts on more than DRIVER (DSN, FILEDSN and SAVEFILE,
// and DMEnvAttr, DMConnAttr and DMStmtAttr set attributes of its own), so it
// must see no keyword but those written, in order, with DRIVER ours; one with
// an empty name ("=x" after a value's end) names nothing it acts on. It may
// see fewer: a NUL in its narrowed copy ends its reading, and a "}}" may carry
// it past the end of a value; the driver still gets the whole string.
bool readsOnlyOurs(const ConnectionKeywords& read, const ConnectionKeywords& written) {
    std::size_t matched = 0;
    for (const auto& [keyword, value] : read) {
        if (keyword.empty()) continue;
        if (matched == written.size() || keyword != written[matched].first) return false;
        if (matched == 0 && value != kDriver) return false;
        ++matched;
    }
    return matched > 0;
}

struct Composed {
    std::string text;
    ConnectionKeywords keywords;
};

Composed compose(const std::vector<Field>& fields) {
    Composed out{"DRIVER={" + std::string(kDriver) + "};", {{"DRIVER", kDriver}}};
    for (const auto& [keyword, value] : kFixed) out.text += keyword + "=" + value + ";";
    out.keywords.insert(out.keywords.end(), kFixed.begin(), kFixed.end());
    for (const Field& field : fields) {
        out.text += std::string(field.keyword) + "={" + field.value + "};";
        out.keywords.emplace_back(field.keyword, field.value);
    }
    return out;
}

// Checked on both ways the driver manager may narrow the wide string.
bool readsAsWritten(const Composed& composed) {
    return readsOnlyOurs(driverManagerReading(narrowedAsDriverManager(composed.text)),
                         composed.keywords) &&
           readsOnlyOurs(driverManagerReading(composed.text), composed.keywords);
}

const std::string kNone;
constexpr const char* kMisread =
    " cannot be passed to the driver: the ODBC driver manager would read part of it as "
    "settings of its own (a closing brace, or a character it narrows to one)";

}  // namespace

ConnectionKeywords driverManagerReading(std::string_view text) {
    ConnectionKeywords pairs;
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
    for (;;) {
        while (std::isspace(static_cast<unsigned char>(at(i))) || at(i) == ';') ++i;
        const std::size_t keywordEnd = text.find('=', i);
        if (at(i) == '\0' || keywordEnd == std::string_view::npos ||
            text.find('\0', i) < keywordEnd)
            break;
        std::string keyword(text.substr(i, keywordEnd - i));
        std::string value;
        i = keywordEnd + 1;
        if (at(i) == '{') {
            for (++i; at(i) != '\0' && (at(i) != '}' || at(i + 1) == '}'); ++i) {
                value += at(i);
                if (at(i) == '}') ++i;
            }
            if (at(i) == '}') ++i;
        } else {
            for (; at(i) != '\0' && at(i) != ';'; ++i) value += at(i);
        }
        pairs.emplace_back(std::move(keyword), std::move(value));
    }
    return pairs;
}

std::string connectionString(const DbTarget& t) {
    // The password goes last: after a "}" in it the driver manager has only
    // the rest of the password to misread, so most passwords holding one pass.
    std::vector<Field> fields{{"SERVER", "host", t.server}};
    if (!t.port.empty()) fields.push_back({"PORT", "port", t.port});
    fields.push_back({"DATABASE", "database name", t.database});
    fields.push_back({"UID", "login", t.user});
    fields.push_back({"PWD", "password", t.password});
    for (const Field& field : fields) checkCarriable(field);

    const Composed whole = compose(fields);
    if (readsAsWritten(whole)) return whole.text;
    // Name the value that breaks the reading, trying each alone.
    for (const Field& field : fields) {
        std::vector<Field> alone;
        for (const Field& other : fields)
            alone.push_back({other.keyword, other.name, &other == &field ? other.value : kNone});
        if (!readsAsWritten(compose(alone)))
            throw DbError(std::string("the ") + field.name + kMisread);
    }
    throw DbError(std::string("the host, port, database name, login or password") + kMisread);
}

}  // namespace db
