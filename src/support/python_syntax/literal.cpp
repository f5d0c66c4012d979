/*
 * Recovers the value of a str Constant from the source text the tree holds for it, in one pass.
 * Between literals it skips white space, parentheses, comments and backslash continuations. For
 * each literal it reads the prefix, the quote width and the escapes, and appends the result to a
 * single output.
 */
#include "support/python_syntax/literal.h"

#include <string_view>

namespace tolvane::python_syntax {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n'; }

}  // namespace

std::optional<std::string> string_value(const Tree& tree, uint32_t node) {
    if (node == kNoNode) return std::nullopt;
    const Node& n = tree.node(node);
    if (n.kind != NodeKind::Constant || !(n.flags & kString)) return std::nullopt;
    std::string_view s = tree.text(node);
    std::string out;
    size_t i = 0;
    // The node spans every adjacent literal with what lies between them:
    // white space, line continuations, comments and parentheses are skipped.
    while (i < s.size()) {
        char c = s[i];
        if (is_space(c) || c == '(' || c == ')') {
            ++i;
            continue;
        }
        // The backslash and the line end after it are skipped together; the "\n" of a "\r\n" is
        // then skipped as white space.
        if (c == '\\') {  // a line continuation between literals
            i += 2;
            continue;
        }
        if (c == '#') {
            while (i < s.size() && s[i] != '\n') ++i;
            continue;
        }
        bool raw = false;
        // "r" or "R" makes the literal raw and "u" or "U" is ignored; any other prefix letter,
        // such as "b" or "f", gives no value.
        while (i < s.size() && s[i] != '\'' && s[i] != '"') {
            char p = s[i++];
            if (p == 'r' || p == 'R') raw = true;
            else if (p != 'u' && p != 'U') return std::nullopt;
        }
        if (i >= s.size()) return std::nullopt;
        char quote = s[i];
        // Three equal quotes open a triple-quoted literal; `""` is an empty single-quoted literal,
        // since its first three characters are not all quotes.
        size_t width = s.substr(i, 3) == std::string(3, quote) ? 3 : 1;
        std::string_view close = s.substr(i, width);
        i += width;
        for (;;) {
            if (i >= s.size()) return std::nullopt;
            if (s.substr(i, width) == close) {
                i += width;
                break;
            }
            char d = s[i];
            if (d == '\\') {
                if (i + 1 >= s.size()) return std::nullopt;
                char e = s[i + 1];
                // A raw literal keeps the backslash and the next character, and skips both, so
                // r"\"" does not end at the escaped quote.
                if (raw) {
                    out += d;
                    out += e;
                } else if (e == '\\' || e == '\'' || e == '"') {
                    out += e;
                } else if (e != '\n') {
                    return std::nullopt;
                }
                i += 2;
                continue;
            }
            out += d;
            ++i;
        }
    }
    return out;
}

}  // namespace tolvane::python_syntax
