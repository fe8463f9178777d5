// Pattern matching with SQL Server's like semantics.
#include "LikeMatcher.h"

#include <sqlite3.h>

#include <vector>

#include "CaseFolding.h"
#include "TextCodec.h"

namespace standin {
namespace {

enum class ElementKind { AnyRun, AnyOne, Literal, Set };

// One compiled pattern position; literals and range bounds are stored case-folded, to compare
// against folded text.
struct Element {
    ElementKind kind = ElementKind::Literal;
    char32_t literal = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;

    // AnyRun accepts nothing here because likeMatches handles it before calling accepts. A Set
    // accepts c when it lies in any inclusive range, and negated inverts that, so [^a-c] accepts
    // d.
    bool accepts(char32_t c) const {
        switch (kind) {
            case ElementKind::AnyOne:
                return true;
            case ElementKind::Literal:
                return literal == c;
            case ElementKind::Set: {
                bool inSet = false;
                for (auto [low, high] : ranges) inSet = inSet || (c >= low && c <= high);
                return inSet != negated;
            }
            case ElementKind::AnyRun:
                break;
        }
        return false;
    }
};

std::vector<Element> compile(const std::vector<char32_t>& p, std::optional<char32_t> escape) {
    std::vector<Element> elements;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char32_t c = p[i];
        Element e;
        // An escape followed by a character makes that character a literal, even %, _ or [; an
        // escape as the last character falls through to the ordinary rules.
        if (escape && c == *escape && i + 1 < p.size()) {
            e.literal = foldCase(p[++i]);
        } else if (c == '%') {
            if (!elements.empty() && elements.back().kind == ElementKind::AnyRun) continue;
            e.kind = ElementKind::AnyRun;
        } else if (c == '_') {
            e.kind = ElementKind::AnyOne;
        } else if (c == '[') {
            std::size_t close = i + 1;
            // A ']' right after '[' or '[^' belongs to the set.
            if (close < p.size() && p[close] == '^') ++close;
            if (close < p.size() && p[close] == ']') ++close;
            while (close < p.size() && p[close] != ']') ++close;
            // Without a closing ']' the '[' is a plain literal, and the characters after it
            // compile normally.
            if (close >= p.size()) {
                e.literal = '[';
            } else {
                e.kind = ElementKind::Set;
                std::size_t j = i + 1;
                // Example [^]]: close lands on index 3, '^' sets negated, and the set holds only
                // ']', so it accepts any character but ']'.
                if (p[j] == '^' && j + 1 < close) {
                    e.negated = true;
                    ++j;
                }
                for (; j < close; ++j) {
                    const char32_t low = foldCase(p[j]);
                    // a-c becomes one range; a '-' first or last in the set is literal, so [a-]
                    // holds 'a' and '-'. A reversed range such as [c-a] accepts no character.
                    if (j + 2 < close && p[j + 1] == '-') {
                        e.ranges.emplace_back(low, foldCase(p[j + 2]));
                        j += 2;
                    } else {
                        e.ranges.emplace_back(low, low);
                    }
                }
                i = close;
            }
        } else {
            e.literal = foldCase(c);
        }
        elements.push_back(std::move(e));
    }
    return elements;
}

void likeFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            sqlite3_result_null(context);
            return;
        }
    }
    auto text = [](sqlite3_value* v) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
    };
    std::optional<char32_t> escape;
    if (argc == 3) {
        const auto e = decodeUtf8(text(argv[2]));
        // The escape must decode to exactly one code point; an empty or longer escape is an SQL
        // error.
        if (e.size() != 1) {
            sqlite3_result_error(context, "The invalid escape character was specified", -1);
            return;
        }
        escape = e[0];
    }
    // SQLite calls like(pattern, text) for "text LIKE pattern".
    sqlite3_result_int(context, likeMatches(text(argv[1]), text(argv[0]), escape) ? 1 : 0);
}

}  // namespace

bool likeMatches(std::string_view text, std::string_view pattern, std::optional<char32_t> escape) {
    const std::vector<Element> p = compile(decodeUtf8(pattern), escape);
    std::vector<char32_t> t = decodeUtf8(text);
    for (auto& c : t) c = foldCase(c);

    // Greedy matching with backtracking to the last '%': each element takes one character.
    std::size_t ti = 0, pi = 0;
    // starP equal to p.size() means no % has been seen yet, so a mismatch fails at once.
    std::size_t starP = p.size(), starT = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi].kind == ElementKind::AnyRun) {
            starP = pi++;
            starT = ti;
        } else if (pi < p.size() && p[pi].accepts(t[ti])) {
            ++pi;
            ++ti;
        } else if (starP != p.size()) {
            pi = starP + 1;
            ti = ++starT;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi].kind == ElementKind::AnyRun) ++pi;
    return pi == p.size();
}

void registerLike(sqlite3* db) {
    // Both arities are registered because SQLite looks functions up by name and argument count;
    // the three-argument form serves LIKE ... ESCAPE.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function(db, "like", 2, flags, nullptr, likeFunction, nullptr, nullptr);
    sqlite3_create_function(db, "like", 3, flags, nullptr, likeFunction, nullptr, nullptr);
}

}  // namespace standin
