// Tokenizer for the T-SQL the stand-in accepts.
#include "SqlLexer.h"

#include <cctype>

#include "SqlFailure.h"

namespace standin {
namespace {

// Any byte at or above 0x80 starts or continues a name, so non-ASCII text passes through
// unchanged. A name may also start with '#'.
bool isNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '#' || c >= 0x80; }

// Digits, '$' and '@' may follow the first character, so a@b lexes as a single Word.
bool isNamePart(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '#' || c == '$' || c == '@' || c >= 0x80;
}

}  // namespace

// Lowers the text one byte at a time. Word tokens keep their case, so every keyword comparison
// goes through this function.
std::string toLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool Token::isWord(std::string_view lowerWord) const {
    return kind == TokenKind::Word && toLower(text) == lowerWord;
}

std::vector<Token> tokenize(std::string_view sql) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    const std::size_t n = sql.size();
    auto at = [&](std::size_t k) -> unsigned char { return k < n ? sql[k] : '\0'; };
    while (i < n) {
        const unsigned char c = sql[i];
        const std::size_t start = i;
        if (std::isspace(c)) {
            ++i;
            continue;
        }
        if (c == '-' && at(i + 1) == '-') {
            while (i < n && sql[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && at(i + 1) == '*') {
            const auto end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? n : end + 2;
            continue;
        }
        Token t;
        // This handles a string with or without the N prefix. A doubled quote stands for one
        // quote, so 'it''s' gives the text it's. Reaching the end of input fails with 105, quoting
        // the text read so far.
        if (c == '\'' || ((c == 'N' || c == 'n') && at(i + 1) == '\'')) {
            t.kind = TokenKind::String;
            i += (c == '\'') ? 1 : 2;
            while (true) {
                if (i >= n)
                    throw SqlFailure(
                        105, "Unclosed quotation mark after the character string '" + t.text + "'.",
                        15);
                if (sql[i] == '\'') {
                    if (at(i + 1) == '\'') {
                        t.text += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                t.text += sql[i++];
            }
        } else if (c == '[' || c == '"') {
            const char close = c == '[' ? ']' : '"';
            t.kind = TokenKind::QuotedName;
            ++i;
            while (true) {
                if (i >= n) throw SqlFailure::syntaxNear(std::string(sql.substr(start)));
                if (sql[i] == close) {
                    if (at(i + 1) == static_cast<unsigned char>(close)) {
                        t.text += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                t.text += sql[i++];
            }
        } else if (c == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
            // Only the digits after 0x are kept as text, so 0x1F gives 1F and a bare 0x gives
            // empty text.
            t.kind = TokenKind::HexNumber;
            i += 2;
            while (std::isxdigit(at(i))) ++i;
            t.text = std::string(sql.substr(start + 2, i - start - 2));
        } else if (std::isdigit(c) || (c == '.' && std::isdigit(at(i + 1)))) {
            t.kind = TokenKind::Number;
            while (std::isdigit(at(i)) || at(i) == '.') ++i;
            t.text = std::string(sql.substr(start, i - start));
        } else if (c == '@') {
            // Variables are lowercased so that @@SPID and @@spid look the same to the translator.
            t.kind = TokenKind::Variable;
            while (at(i) == '@') ++i;
            while (i < n && isNamePart(sql[i])) ++i;
            t.text = toLower(sql.substr(start, i - start));
        } else if (isNameStart(c)) {
            t.kind = TokenKind::Word;
            while (i < n && isNamePart(sql[i])) ++i;
            t.text = std::string(sql.substr(start, i - start));
        } else {
            // Two-character operators are tried first, so <= is not split into < and =. Any
            // character outside the list fails with 102.
            t.kind = TokenKind::Symbol;
            static const std::string twoChar[] = {"<=", ">=", "<>", "!=", "!<", "!>"};
            for (const std::string& s : twoChar) {
                if (sql.substr(i, 2) == s) {
                    t.text = s;
                    break;
                }
            }
            if (t.text.empty()) {
                if (std::string_view(",().*=<>+-/%;").find(static_cast<char>(c)) ==
                    std::string_view::npos)
                    throw SqlFailure::syntaxNear(std::string(1, static_cast<char>(c)));
                t.text = std::string(1, static_cast<char>(c));
            }
            i += t.text.size();
        }
        // raw keeps the quotes, brackets and N prefix so that error messages can show the text as
        // written.
        t.raw = std::string(sql.substr(start, i - start));
        tokens.push_back(std::move(t));
    }
    return tokens;
}

// A ';', or a select, set or use at parenthesis depth zero, closes the current statement. So set
// nocount on select 1 gives two statements, while select (select 1) stays one. Empty statements,
// such as the one between ;;, are dropped.
std::vector<Statement> splitStatements(const std::vector<Token>& tokens) {
    std::vector<Statement> statements;
    Statement current;
    int depth = 0;
    for (const auto& t : tokens) {
        if (t.isSymbol(";") && depth == 0) {
            if (!current.empty()) statements.push_back(std::move(current));
            current.clear();
            continue;
        }
        if (t.isSymbol("(")) ++depth;
        if (t.isSymbol(")")) --depth;
        const bool starts =
            depth == 0 && (t.isWord("select") || t.isWord("set") || t.isWord("use"));
        if (starts && !current.empty()) {
            statements.push_back(std::move(current));
            current.clear();
        }
        current.push_back(t);
    }
    if (!current.empty()) statements.push_back(std::move(current));
    return statements;
}

}  // namespace standin
