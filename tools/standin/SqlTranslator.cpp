// T-SQL to SQLite translation of the statements the clients send.
#include "SqlTranslator.h"

#include <optional>
#include <set>

#include "Catalog.h"

namespace standin {
namespace {

// These words go out lowercased as SQL keywords and are never taken as column names or aliases.
const std::set<std::string> kExpressionKeywords = {
    "and",  "or",   "not",  "like", "escape", "is",  "null", "in",       "between",
    "case", "when", "then", "else", "end",    "asc", "desc", "distinct", "as"};

// A word in this set ends a table reference and cannot serve as a table alias.
const std::set<std::string> kClauseWords = {"where", "group", "having", "order"};

// SQL Server function names and their SQLite equivalents.
std::string sqliteFunction(const Token& name) {
    // Only the names in this list, plus isnull (which becomes ifnull) and len (which becomes
    // length), reach SQLite. Any other function is refused with 195 before SQLite sees it.
    const std::string lower = toLower(name.text);
    static const std::set<std::string> same = {"count",    "sum",       "min",    "max",
                                               "avg",      "upper",     "lower",  "abs",
                                               "coalesce", "object_id", "db_name"};
    if (same.count(lower)) return lower;
    if (lower == "isnull") return "ifnull";
    if (lower == "len") return "length";
    throw SqlFailure(195, "'" + name.text + "' is not a recognized built-in function name.", 15);
}

// A ']' inside a name is refused as a syntax error rather than doubled, so the brackets can never
// close early.
std::string quoteName(const std::string& name) {
    std::string quoted = "[";
    for (char c : name) {
        if (c == ']') throw SqlFailure::syntaxNear(name);
        quoted += c;
    }
    return quoted + "]";
}

// Quotes are doubled, so it's becomes 'it''s'.
std::string quoteString(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    return quoted + "'";
}

bool isName(const Token& t) {
    return t.kind == TokenKind::QuotedName ||
           (t.kind == TokenKind::Word && !kExpressionKeywords.count(toLower(t.text)));
}

// This walks one select statement with the cursor pos_ and returns SQLite text, together with the
// facts the caller needs: which object was named, and whether another database or the database
// list is read.
class SelectTranslator {
public:
    SelectTranslator(const Statement& tokens, const TranslationContext& context)
        : tokens_(tokens), context_(context) {}

    // pos_ starts at 1 to skip the select word. The clauses are accepted in a fixed order, and
    // anything left over is a syntax error. Tracing select top (5) name from t order by name gives
    // SELECT [name] FROM main.[t] ORDER BY [name] COLLATE kv_ci LIMIT 5.
    TranslatedStatement run() {
        TranslatedStatement result;
        pos_ = 1;
        std::string sql = "SELECT ";
        if (peekWord("distinct")) {
            sql += "DISTINCT ";
            ++pos_;
        }
        std::string limit;
        if (peekWord("top")) {
            ++pos_;
            const bool parenthesized = peekSymbol("(");
            if (parenthesized) ++pos_;
            // TOP takes only a Number literal; a variable or an expression is refused.
            if (pos_ >= tokens_.size() || tokens_[pos_].kind != TokenKind::Number)
                throw syntaxError();
            limit = " LIMIT " + tokens_[pos_++].text;
            if (parenthesized) expectSymbol(")");
        }
        const auto items = splitTopLevel(takeUntil({"from"}));
        if (items.empty()) throw syntaxError();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) sql += ", ";
            sql += selectItem(items[i]);
        }
        // FROM is optional, so select 1 or select @@spid works without a table.
        if (peekWord("from")) {
            ++pos_;
            sql += " FROM " + tableReference(result);
        }
        if (peekWord("where")) {
            ++pos_;
            // WHERE stops at group, having or order. If order by comes before where, the where
            // tokens stay unconsumed and the check at the end reports them.
            sql += " WHERE " + expression(takeUntil({"group", "having", "order"}), true);
        }
        if (peekWord("group")) {
            ++pos_;
            expectWord("by");
            sql += " GROUP BY " + expression(takeUntil({"having", "order"}), true);
        }
        if (peekWord("having")) {
            ++pos_;
            sql += " HAVING " + expression(takeUntil({"order"}), true);
        }
        if (peekWord("order")) {
            ++pos_;
            expectWord("by");
            sql += " ORDER BY " + expression(takeUntil({}), true);
        }
        if (pos_ < tokens_.size()) throw syntaxError();
        result.sql = sql + limit;
        return result;
    }

private:
    // The error points at the current token, or at the last one once past the end. The statement
    // is never empty, because it begins with select.
    SqlFailure syntaxError() const {
        const std::size_t at = pos_ < tokens_.size() ? pos_ : tokens_.size() - 1;
        return SqlFailure::syntaxNear(tokens_[at].raw);
    }
    bool peekWord(std::string_view word) const {
        return pos_ < tokens_.size() && tokens_[pos_].isWord(word);
    }
    bool peekSymbol(std::string_view symbol) const {
        return pos_ < tokens_.size() && tokens_[pos_].isSymbol(symbol);
    }
    void expectWord(std::string_view word) {
        if (!peekWord(word)) throw syntaxError();
        ++pos_;
    }
    void expectSymbol(std::string_view symbol) {
        if (!peekSymbol(symbol)) throw syntaxError();
        ++pos_;
    }

    // Tokens up to one of the stop words outside parentheses.
    std::vector<Token> takeUntil(const std::set<std::string>& stops) {
        // Stop words count only as Word tokens outside parentheses, so [order] or a nested from
        // does not stop the scan. A stray ')' fails at once; an unclosed '(' is reported at the
        // last token taken.
        std::vector<Token> taken;
        int depth = 0;
        while (pos_ < tokens_.size()) {
            const Token& t = tokens_[pos_];
            if (depth == 0 && t.kind == TokenKind::Word && stops.count(toLower(t.text))) break;
            if (t.isSymbol("(")) ++depth;
            if (t.isSymbol(")") && --depth < 0) throw syntaxError();
            taken.push_back(t);
            ++pos_;
        }
        if (depth != 0) throw SqlFailure::syntaxNear(taken.back().raw);
        return taken;
    }

    // Commas inside parentheses stay inside their item. An empty item, as in a,,b, fails at ','. A
    // trailing comma fails at the last token. An empty list returns nothing, so run reports the
    // error.
    std::vector<std::vector<Token>> splitTopLevel(const std::vector<Token>& list) {
        std::vector<std::vector<Token>> parts(1);
        int depth = 0;
        for (const auto& t : list) {
            if (t.isSymbol("(")) ++depth;
            if (t.isSymbol(")")) --depth;
            if (depth == 0 && t.isSymbol(",")) {
                if (parts.back().empty()) throw SqlFailure::syntaxNear(",");
                parts.emplace_back();
                continue;
            }
            parts.back().push_back(t);
        }
        if (parts.back().empty()) {
            if (parts.size() == 1) return {};
            throw SqlFailure::syntaxNear(list.back().raw);
        }
        return parts;
    }

    // A column reference, "*", an aliased expression, or an expression that goes
    // out without a name as SQL Server sends it.
    std::string selectItem(const std::vector<Token>& item) {
        if (item.size() == 1 && item[0].isSymbol("*")) return "*";
        // A plain reference alternates names and dots, with an odd count of tokens, and may end in
        // *, such as name, t.name or t.*. It goes out with no alias, so SQLite names the column
        // itself.
        bool plainReference = true;
        for (std::size_t i = 0; i < item.size(); ++i)
            plainReference =
                plainReference &&
                (i % 2 == 0 ? (isName(item[i]) || (i + 1 == item.size() && item[i].isSymbol("*")))
                            : item[i].isSymbol("."));
        if (plainReference && item.size() % 2 == 1) return expression(item, false);

        // Anything else ends in AS with the trailing alias, or with [] when there is none. So 1+1
        // gives 1 + 1 AS [], while count(*) n and count(*) as n both give count ( * ) AS [n].
        std::vector<Token> body = item;
        std::string alias;
        const std::size_t n = body.size();
        if (n >= 3 && body[n - 2].isWord("as") && isName(body[n - 1])) {
            alias = body[n - 1].text;
            body.resize(n - 2);
        } else if (n >= 2 && isName(body[n - 1]) && !body[n - 2].isSymbol(".")) {
            alias = body[n - 1].text;
            body.resize(n - 1);
        }
        return expression(body, false) + " AS " + quoteName(alias);
    }

    // This collects up to three dot-separated names. Tracing Sales..Orders o outside the current
    // database gives otherDatabase Sales and [db_sales].[Orders] AS [o], with objectAsWritten set
    // to Sales..Orders.
    std::string tableReference(TranslatedStatement& result) {
        std::vector<std::string> parts(1);
        while (pos_ < tokens_.size()) {
            const Token& t = tokens_[pos_];
            if (t.isSymbol(".")) {
                parts.emplace_back();
            } else if (parts.back().empty() && isName(t) &&
                       !(t.kind == TokenKind::Word && kClauseWords.count(toLower(t.text)))) {
                parts.back() = t.text;
            } else {
                break;
            }
            ++pos_;
        }
        if (parts.size() > 3 || parts.back().empty()) throw syntaxError();
        std::string written;
        for (std::size_t i = 0; i < parts.size(); ++i) written += (i ? "." : "") + parts[i];
        result.objectAsWritten = written;

        const std::string table = toLower(parts.back());
        const std::string schema = parts.size() >= 2 ? toLower(parts[parts.size() - 2]) : "";
        const std::string database = parts.size() == 3 ? parts[0] : "";
        std::string reference;
        // sysdatabases is served only unqualified or from master, and sysobjects only unqualified
        // or from the current database. Both are read from the temp objects the session creates.
        if (table == "sysdatabases" && (database.empty() || Catalog::isMaster(database))) {
            result.readsDatabaseList = true;
            reference = "temp.[sysdatabases]";
        } else if (table == "sysobjects" &&
                   (database.empty() || equalsIgnoringCase(database, context_.currentDatabase))) {
            reference = "temp.[sysobjects]";
        } else if (!schema.empty() && schema != "dbo") {
            throw SqlFailure::invalidObject(written);
        } else if (!database.empty() && !equalsIgnoringCase(database, context_.currentDatabase)) {
            result.otherDatabase = database;
            reference = quoteName(attachedSchemaName(database)) + "." + quoteName(parts.back());
        } else {
            reference = "main." + quoteName(parts.back());
        }
        // An optional AS may come before the alias. The alias must be a name and must not be a
        // clause word, so t where ... leaves where for run.
        if (peekWord("as")) ++pos_;
        if (pos_ < tokens_.size() && isName(tokens_[pos_]) &&
            !(tokens_[pos_].kind == TokenKind::Word &&
              kClauseWords.count(toLower(tokens_[pos_].text))))
            reference += " AS " + quoteName(tokens_[pos_++].text);
        return reference;
    }

    std::string variable(const Token& t) {
        // The lexer lowercased the variable text, so @@SPID also matches here. Any variable not
        // listed fails with 137.
        if (t.text == "@@spid") return std::to_string(context_.spid);
        if (t.text == "@@version")
            return quoteString("Microsoft SQL Server 2019 (korvane-standin)");
        if (t.text == "@@servername") return quoteString("KORVANE-STANDIN");
        if (t.text == "@@language") return quoteString("us_english");
        if (t.text == "@@trancount" || t.text == "@@error" || t.text == "@@rowcount") return "0";
        if (t.text == "@@textsize") return "2147483647";
        throw SqlFailure(137, "Must declare the scalar variable \"" + t.raw + "\".", 15);
    }

    // Column names compare case-insensitively (and ignore trailing blanks) in
    // conditions, groups and orders, as under the server's CI collation.
    std::string expression(const std::vector<Token>& list, bool collate) {
        // Tokens are rewritten one at a time and joined with single spaces. A Word followed by '('
        // is treated as a function. Dotted chains of names merge into a single reference. When
        // collate is set, each reference not ending in * gets COLLATE kv_ci, so Name = 'x' becomes
        // [Name] COLLATE kv_ci = 'x'.
        if (list.empty()) throw syntaxError();
        std::string out;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Token& t = list[i];
            std::string piece;
            if (t.kind == TokenKind::Word && i + 1 < list.size() && list[i + 1].isSymbol("(")) {
                piece = sqliteFunction(t);
            } else if (t.kind == TokenKind::Word && kExpressionKeywords.count(toLower(t.text))) {
                piece = toLower(t.text);
            } else if (t.kind == TokenKind::Word && t.text.find('@') != std::string::npos) {
                throw SqlFailure::syntaxNear(t.raw);
            } else if (t.kind == TokenKind::Word &&
                       (kClauseWords.count(toLower(t.text)) || isStatementWord(t))) {
                throw SqlFailure::syntaxNear(t.raw);
            } else if (isName(t)) {
                piece = quoteName(t.text);
                while (i + 2 < list.size() && list[i + 1].isSymbol(".") &&
                       (isName(list[i + 2]) || list[i + 2].isSymbol("*"))) {
                    piece += "." + (list[i + 2].isSymbol("*") ? "*" : quoteName(list[i + 2].text));
                    i += 2;
                }
                if (collate && piece.back() != '*') piece += " COLLATE kv_ci";
            } else if (t.kind == TokenKind::String) {
                piece = quoteString(t.text);
            } else if (t.kind == TokenKind::Number) {
                piece = t.text;
            } else if (t.kind == TokenKind::HexNumber) {
                // A hex literal becomes a blob; an odd digit count gets a leading zero, so 0xABC
                // gives X'0ABC'.
                piece = "X'" + (t.text.size() % 2 ? "0" + t.text : t.text) + "'";
            } else if (t.kind == TokenKind::Variable) {
                piece = variable(t);
            } else if (t.isSymbol("!<")) {
                piece = ">=";
            } else if (t.isSymbol("!>")) {
                piece = "<=";
            } else if (t.isSymbol(";")) {
                throw SqlFailure::syntaxNear(t.raw);
            } else {
                // Any other symbol, including <> and !=, goes out as written.
                piece = t.text;
            }
            if (!out.empty()) out += ' ';
            out += piece;
        }
        return out;
    }

    static bool isStatementWord(const Token& t) {
        static const std::set<std::string> refused = {
            "select", "from",    "insert",  "update",    "delete",   "drop",     "create",
            "alter",  "exec",    "execute", "union",     "into",     "join",     "inner",
            "outer",  "left",    "right",   "cross",     "by",       "top",      "set",
            "use",    "declare", "begin",   "commit",    "rollback", "truncate", "grant",
            "with",   "over",    "go",      "intersect", "except",   "pragma",   "attach",
            "detach", "vacuum",  "replace", "returning"};
        return refused.count(toLower(t.text)) > 0;
    }

    const Statement& tokens_;
    const TranslationContext& context_;
    std::size_t pos_ = 0;
};

}  // namespace

// The database name is lowercased, so Sales and SALES share the schema db_sales.
std::string attachedSchemaName(const std::string& database) { return "db_" + toLower(database); }

// The statement kind follows from the first word. SET is accepted but only needs one more token,
// and its kind is all that is kept. USE must be followed by exactly one name. Any other first word
// fails with 102 at that word.
TranslatedStatement translate(const Statement& statement, const TranslationContext& context) {
    if (statement.empty()) throw SqlFailure::syntaxNear("");
    const Token& first = statement.front();
    if (first.isWord("set")) {
        if (statement.size() < 2) throw SqlFailure::syntaxNear(first.raw);
        TranslatedStatement result;
        result.kind = TranslatedStatement::Kind::Set;
        return result;
    }
    if (first.isWord("use")) {
        if (statement.size() != 2 || !isName(statement[1]))
            throw SqlFailure::syntaxNear(statement.back().raw);
        TranslatedStatement result;
        result.kind = TranslatedStatement::Kind::Use;
        result.useDatabase = statement[1].text;
        return result;
    }
    if (!first.isWord("select")) throw SqlFailure::syntaxNear(first.raw);
    return SelectTranslator(statement, context).run();
}

// SQLite error messages are mapped by their prefix. A missing table reports the object as the
// client wrote it, not SQLite's own name for it. For a missing column, the qualifier is stripped,
// so t.x gives x.
SqlFailure failureFromSqlite(const std::string& message, const TranslatedStatement& statement) {
    auto after = [&](std::string_view prefix) -> std::optional<std::string> {
        if (message.rfind(prefix, 0) != 0) return std::nullopt;
        return message.substr(prefix.size());
    };
    if (after("no such table: ")) return SqlFailure::invalidObject(statement.objectAsWritten);
    if (auto column = after("no such column: ")) {
        const auto dot = column->rfind('.');
        return SqlFailure::invalidColumn(dot == std::string::npos ? *column
                                                                  : column->substr(dot + 1));
    }
    if (auto column = after("ambiguous column name: "))
        return SqlFailure(209, "Ambiguous column name '" + *column + "'.");
    if (auto function = after("no such function: "))
        return SqlFailure(195, "'" + *function + "' is not a recognized built-in function name.",
                          15);
    // A message such as near "foo": syntax error gives 102 at foo. Any message left unmatched
    // keeps SQLite's text under 50000.
    const auto near = message.find("near \"");
    if (near != std::string::npos) {
        const auto end = message.find('"', near + 6);
        return SqlFailure::syntaxNear(message.substr(near + 6, end - near - 6));
    }
    return SqlFailure(50000, message);
}

}  // namespace standin
