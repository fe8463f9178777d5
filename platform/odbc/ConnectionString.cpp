// Composing the connection string and judging it the way the driver manager reads it.
#include "platform/odbc/ConnectionString.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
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

// SQL Server's login record holds at most 128 UTF-16 code units for each
// name, the server's among them, and FreeTDS cuts a longer value to that
// without a word: the server would receive another login, password or
// database name than the one written.
constexpr std::size_t kLongestValue = 128;

// The keywords unixODBC's driver manager acts on besides DRIVER: a data
// source or file data source to read, a file data source to write, and
// attributes of its own to set. It ignores any other.
constexpr const char* kOtherDriverManagerKeywords[] = {"DSN",       "FILEDSN",    "SAVEFILE",
                                                       "DMEnvAttr", "DMConnAttr", "DMStmtAttr"};

// The messages are the user's, in the words of the add-server dialog, and
// name the field but never quote its value: it may be a password.
struct Field {
    const char* keyword;
    const char* name;
    std::string value;
};

// FreeTDS 1.3 takes a value in braces up to the first "};" and undoubles
// nothing, so a value is carried as it is, and only "};" cannot be.
void checkCarriable(const Field& field) {
    const std::string_view value = field.value;
    if (value.find('\0') != std::string_view::npos)
        throw DbError(field.name + std::string("含有NUL字符，无法传给驱动程序。"));
    const std::optional<std::u16string> utf16 = unicode::utf16FromUtf8(value);
    if (!utf16) throw DbError(field.name + std::string("不是有效的UTF-8文本。"));
    if (utf16->size() > kLongestValue)
        throw DbError(field.name + std::string("超过128个字符，SQL Server不接受。"));
    if (value.find("};") != std::string_view::npos)
        throw DbError(field.name + std::string("含有右花括号后接分号，无法传给驱动程序。"));
}

// An empty host names no server: the user is told so in the dialog's words
// before the driver is asked.
void checkHost(const std::string& host) {
    if (host.empty()) throw DbError("服务器不能为空。");
}

// A whole number from 1 to 65535 in decimal digits, else the connection
// fails: FreeTDS would read "1433x" as 1433 and wrap 109795 to 44259. Leading
// zeros are dropped, so that no reader can take "010" for octal.
std::string portValue(const std::string& port) {
    unsigned number = 0;
    const char* end = port.data() + port.size();
    const auto [stop, error] = std::from_chars(port.data(), end, number);
    if (error != std::errc() || stop != end || number < 1 || number > 65535)
        throw DbError("端口号必须是1到65535之间的整数，只能由数字0-9组成。");
    return std::to_string(number);
}

// The driver manager narrows the wide string for its own reading by keeping
// the low byte of each UTF-16 unit, so "好" (U+597D) reads as "}" there.
std::string narrowedAsDriverManager(const std::string& utf8) {
    std::string narrow;
    const std::optional<std::u16string> wide = unicode::utf16FromUtf8(utf8);
    for (char16_t unit : wide.value()) narrow += static_cast<char>(unit & 0xFF);
    return narrow;
}

// The driver manager compares keywords with strcasecmp in the process's
// locale; so does this judge.
bool names(const std::string& keyword, const char* driverManagerKeyword) {
    return ::strcasecmp(keyword.c_str(), driverManagerKeyword) == 0;
}

// Whether the driver manager acts on nothing in `reading` but our DRIVER:
// one DRIVER, with our value, and none of its other keywords. It ignores any
// other piece, such as one that a "}" read early makes of the rest of a
// value, and the driver still reads that value whole.
bool actsOnOurDriverAlone(const ConnectionKeywords& reading) {
    int drivers = 0;
    for (const auto& piece : reading) {
        if (names(piece.first, "DRIVER")) {
            if (piece.second != kDriver) return false;
            ++drivers;
        } else if (std::any_of(std::begin(kOtherDriverManagerKeywords),
                               std::end(kOtherDriverManagerKeywords),
                               [&](const char* other) { return names(piece.first, other); })) {
            return false;
        }
    }
    return drivers == 1;
}

std::string compose(const std::vector<Field>& fields) {
    std::string text = "DRIVER={" + std::string(kDriver) + "};";
    for (const auto& [keyword, value] : kFixed) text += keyword + "=" + value + ";";
    for (const Field& field : fields)
        text += std::string(field.keyword) + "={" + field.value + "};";
    return text;
}

// unixODBC 2.3 parses the low bytes; a driver manager that converted with
// iconv in a UTF-8 locale would parse the string as written.
bool readsAsComposed(const std::string& text) {
    return actsOnOurDriverAlone(driverManagerReading(narrowedAsDriverManager(text))) &&
           actsOnOurDriverAlone(driverManagerReading(text));
}

constexpr const char* kMisread =
    "无法传给驱动程序：ODBC驱动管理器会把其中一部分（右花括号之后，或它读作右花括号的字符之后）"
    "当作它自己的设置。";

}  // namespace

ConnectionKeywords driverManagerReading(std::string_view text) {
    ConnectionKeywords pairs;
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
    for (;;) {
        // isspace in the process's locale, as the driver manager calls it.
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
    // The password goes last: whatever the driver manager misreads in it
    // can only be the rest of the password.
    checkHost(t.server);
    std::vector<Field> fields{{"SERVER", "服务器", t.server}};
    if (!t.port.empty()) fields.push_back({"PORT", "端口号", portValue(t.port)});
    fields.push_back({"DATABASE", "数据库名", t.database});
    fields.push_back({"UID", "登录名", t.user});
    fields.push_back({"PWD", "密码", t.password});
    for (const Field& field : fields) checkCarriable(field);

    const std::string whole = compose(fields);
    if (readsAsComposed(whole)) return whole;
    // Name the value that breaks the reading, trying each alone.
    for (const Field& field : fields) {
        std::vector<Field> alone;
        for (const Field& other : fields)
            alone.push_back({other.keyword, other.name, &other == &field ? other.value : ""});
        if (!readsAsComposed(compose(alone))) throw DbError(field.name + std::string(kMisread));
    }
    throw DbError(std::string("服务器、端口号、数据库名、登录名或密码") + kMisread);
}

}  // namespace db
