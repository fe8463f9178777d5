// Splits a T-SQL batch into tokens and the tokens into statements.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace standin {

enum class TokenKind { Word, QuotedName, String, Number, HexNumber, Variable, Symbol };

struct Token {
    TokenKind kind = TokenKind::Word;
    std::string text;  // names without brackets, strings without quotes and doubling
    std::string raw;   // as written, for error messages

    bool isWord(std::string_view lowerWord) const;
    bool isSymbol(std::string_view symbol) const {
        return kind == TokenKind::Symbol && text == symbol;
    }
};

using Statement = std::vector<Token>;

// Throws SqlFailure for text that cannot be tokenized (an unclosed quote, a stray character).
std::vector<Token> tokenize(std::string_view sql);

// A statement starts at select, set or use outside parentheses, or after a ';'.
std::vector<Statement> splitStatements(const std::vector<Token>& tokens);

std::string toLower(std::string_view text);

}  // namespace standin
