#include "ecosystems/go/source.h"

#include "ecosystems/go/constraint.h"

namespace tolvane::go {
namespace {

enum class Tok : uint8_t { End, Ident, Open, Close, Paren, Other };

struct Token {
    Tok kind = Tok::End;
    std::string_view text;
};

bool is_ident_start(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? true : c == '_' || c >= 0x80; }
bool is_ident_char(unsigned char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

// Tokens as far as the rules need them: identifiers, the brackets that nest
// declarations, and everything else as one opaque token each. Comments and
// literals are skipped whole; an unterminated one ends at its line (strings,
// runes) or at the end of the text (block comments, raw strings), never later.
class Lexer {
public:
    explicit Lexer(std::string_view text) : s_(text) {}

    Token next() {
        while (true) {
            while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
                ++pos_;
            if (pos_ >= s_.size()) return {};
            if (s_.compare(pos_, 2, "//") == 0) {
                skip_to(s_.find('\n', pos_), 0);
            } else if (s_.compare(pos_, 2, "/*") == 0) {
                skip_to(s_.find("*/", pos_ + 2), 2);
            } else {
                break;
            }
        }
        size_t start = pos_;
        unsigned char c = static_cast<unsigned char>(s_[pos_]);
        if (is_ident_start(c)) {
            while (pos_ < s_.size() && is_ident_char(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            return {Tok::Ident, s_.substr(start, pos_ - start)};
        }
        ++pos_;
        switch (c) {
            case '{':
            case '[':
                return {Tok::Open, s_.substr(start, 1)};
            case '(':
                return {Tok::Paren, s_.substr(start, 1)};
            case '}':
            case ']':
            case ')':
                return {Tok::Close, s_.substr(start, 1)};
            case '"':
            case '\'':
                skip_quoted(static_cast<char>(c));
                break;
            case '`':
                skip_to(s_.find('`', pos_), 1);
                break;
            default:
                // A number's digits and letters stay one token, so "0x1func" is not read as "func".
                if (c >= '0' && c <= '9')
                    while (pos_ < s_.size() && (is_ident_char(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.'))
                        ++pos_;
                break;
        }
        return {Tok::Other, s_.substr(start, pos_ - start)};
    }

private:
    void skip_to(size_t at, size_t closer) { pos_ = at == std::string_view::npos ? s_.size() : at + closer; }

    void skip_quoted(char quote) {
        while (pos_ < s_.size() && s_[pos_] != '\n') {
            char c = s_[pos_++];
            if (c == quote) return;
            if (c == '\\' && pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
        }
    }

    std::string_view s_;
    size_t pos_ = 0;
};

}  // namespace

SourceFacts read_source(std::string_view file_name, std::string_view text, Work& work) {
    SourceFacts out;
    work.tick(text.size());
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    out.builds = builds_by_default(file_name, text, work);
    if (!out.builds) return out;
    Lexer lexer(text);
    Token t = lexer.next();
    if (t.kind != Tok::Ident || t.text != "package") return out;
    t = lexer.next();
    if (t.kind != Tok::Ident) return out;
    out.package = std::string(t.text);
    if (out.package != "main") return out;
    // `func main(` at depth 0: a method's receiver comes before its name, and
    // a function literal has none.
    int depth = 0;
    int matched = 0;  // of "func", "main", "("
    for (t = lexer.next(); t.kind != Tok::End; t = lexer.next()) {
        bool top = depth == 0;
        if (t.kind == Tok::Open || t.kind == Tok::Paren) ++depth;
        if (t.kind == Tok::Close && depth > 0) --depth;
        if (matched == 2 && t.kind == Tok::Paren) {
            out.has_main = true;
            return out;
        }
        if (matched == 1 && t.kind == Tok::Ident && t.text == "main") {
            matched = 2;
        } else {
            matched = top && t.kind == Tok::Ident && t.text == "func" ? 1 : 0;
        }
    }
    return out;
}

}  // namespace tolvane::go
