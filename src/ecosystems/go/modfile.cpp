/*
 * Lexes and parses go.mod and go.work text into ModFile and WorkFile. `Reader` lexes one line at a
 * time into words, strings, parentheses and punctuation plus a trailing `//` comment, turns tokens
 * into values, maps byte offsets to line and column, and collects errors up to kMaxModErrors.
 * `parse_statements` groups lines into statements, tracking at most one open block, and passes
 * each one to a handler. `parse_go_mod` and `parse_go_work` supply handlers that dispatch on the
 * verb to the helpers, which fill the result or report errors. Errors are sorted only when
 * `take_errors` is called, after every statement has been handled.
 */
#include "ecosystems/go/modfile.h"

#include <algorithm>
#include <functional>
#include <span>
#include <utility>

#include "ecosystems/go/version.h"
#include "support/text/line_index.h"
#include "support/unicode/unicode.h"

namespace tolvane::go {
namespace {

// go.mod and go.work share one syntax: lines of words and strings, a verb
// with its arguments, or a verb and a parenthesised block of argument lines.
// Only `//` comments exist; a comment ending a line is kept, as `// indirect`
// marks a requirement.
enum class Tok : uint8_t { Word, String, LParen, RParen, Punct };

// Byte offsets into the whole text, half-open: the token's text is [start, end).
struct Token {
    Tok kind = Tok::Word;
    uint32_t start = 0;
    uint32_t end = 0;
};

struct Line {
    std::vector<Token> tokens;
    std::string_view comment;  // after "//", trimmed
    // What the lexer refused on the line, reported with the line's own
    // errors so that a file's errors come in order.
    std::vector<std::pair<uint32_t, std::string_view>> refused;
};

// Newline is not blank because it ends a line. '\r' is blank, so CRLF files lex like LF ones.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

class Reader {
public:
    // A UTF-8 byte order mark is skipped so it does not join the first word. Offsets still count
    // from the start of the text, so columns stay right.
    explicit Reader(std::string_view text)
        : text_(text), lines_(text), pos_(text.starts_with("\xEF\xBB\xBF") ? 3 : 0) {}

    // Lexes the next line into `out`; false at the end of the text. One line
    // at a time, so a file of many short lines holds no more than one.
    bool next_line(Line& out) {
        // A text ending in '\n' yields one last empty line, and an empty text yields one empty
        // line. For "a\n" (size 2), the first call leaves pos_ at 2, the second lexes an empty
        // line and sets pos_ to 3, and the third returns false.
        if (pos_ > text_.size()) return false;
        out.tokens.clear();
        out.comment = {};
        out.refused.clear();
        size_t i = pos_;
        while (i < text_.size() && text_[i] != '\n') {
            char c = text_[i];
            if (is_blank(c)) {
                ++i;
            } else if (text_.substr(i, 2) == "//") {
                size_t end = std::min(text_.find('\n', i), text_.size());
                std::string_view comment = text_.substr(i + 2, end - i - 2);
                while (!comment.empty() && is_blank(comment.front())) comment.remove_prefix(1);
                while (!comment.empty() && is_blank(comment.back())) comment.remove_suffix(1);
                out.comment = comment;
                i = end;
            } else if (text_.substr(i, 2) == "/*") {
                out.refused.emplace_back(at(i), "mod files must use // comments, not /* */ comments");
                i = std::min(text_.find('\n', i), text_.size());
            } else if (c == '(' || c == ')') {
                out.tokens.push_back({c == '(' ? Tok::LParen : Tok::RParen, at(i), at(i + 1)});
                ++i;
            } else if (c == '[' || c == ']' || c == ',' || c == '{' || c == '}') {
                out.tokens.push_back({Tok::Punct, at(i), at(i + 1)});
                ++i;
            } else if (c == '"' || c == '`') {
                // In a double-quoted string a backslash skips the next character, unless that is a
                // newline, so `\"` does not end the string. Both quote kinds stop at a newline.
                size_t end = i + 1;
                while (end < text_.size() && text_[end] != c && text_[end] != '\n') {
                    bool escape = c == '"' && text_[end] == '\\' && end + 1 < text_.size() && text_[end + 1] != '\n';
                    end += escape ? 2 : 1;
                }
                // No closing quote on this line: an error, no token, and the rest of the line is
                // skipped.
                if (end >= text_.size() || text_[end] != c) {
                    out.refused.emplace_back(at(i), "unterminated quoted string");
                    i = std::min(text_.find('\n', i), text_.size());
                    continue;
                }
                out.tokens.push_back({Tok::String, at(i), at(end + 1)});
                i = end + 1;
            } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                out.refused.emplace_back(at(i), "unexpected input character");
                ++i;
            } else {
                // A word takes every byte up to a word end, quotes and non-ASCII included, so `=>`
                // and `v1.2.3` are words; `value` rejects a word holding a quote.
                size_t end = i;
                while (end < text_.size() && !is_word_end(end)) ++end;
                out.tokens.push_back({Tok::Word, at(i), at(end)});
                i = end;
            }
        }
        // Steps over the newline. At the end of the text this makes pos_ size+1, which ends the
        // next call.
        pos_ = i + 1;
        return true;
    }

    std::string_view text(const Token& t) const { return text_.substr(t.start, t.end - t.start); }

    // An argument's value: a word as written, a string unquoted. Nothing
    // (with an error) for a word holding a quote, a raw string, or a bad
    // escape.
    std::optional<std::string> value(const Token& t) {
        std::string_view s = text(t);
        if (t.kind == Tok::Word) {
            if (s.find_first_of("\"'`") != std::string_view::npos) {
                error(t.start, "unquoted string cannot contain quote");
                return std::nullopt;
            }
            return std::string(s);
        }
        if (t.kind != Tok::String) {
            error(t.start, "syntax error: unexpected '" + std::string(s) + "'");
            return std::nullopt;
        }
        // The go command lexes raw strings but takes no value from one.
        if (s.front() == '`') {
            error(t.start, "unquoted string cannot contain quote");
            return std::nullopt;
        }
        // The lexer emits only terminated strings, so dropping the first and last byte removes
        // exactly the two quotes.
        std::optional<std::string> out = unquote(s.substr(1, s.size() - 2));
        if (!out) error(t.start, "invalid quoted string " + std::string(s));
        return out;
    }

    // `end` is exclusive, so the span ends just past the last character.
    Span span(uint32_t start, uint32_t end) const {
        text::LineCol s = lines_.locate(start), e = lines_.locate(end);
        return Span{s.line, s.column, e.line, e.column};
    }

    // Once kMaxModErrors errors are kept, later ones are only counted, whatever their line.
    void error(size_t offset, std::string message) {
        if (errors_.size() >= kMaxModErrors) {
            ++more_errors_;
            return;
        }
        text::LineCol p = lines_.locate(static_cast<uint32_t>(offset));
        errors_.push_back({p.line, p.column, std::move(message)});
    }
    // An error of the file as a whole, without a position.
    void error(std::string message) {
        if (errors_.size() >= kMaxModErrors) {
            ++more_errors_;
            return;
        }
        errors_.push_back({0, 0, std::move(message)});
    }

    // By line, an error of the whole file last. Within a line what the
    // lexer refused comes first: it is why the statement is wrong.
    std::vector<ModError> take_errors() {
        std::stable_sort(errors_.begin(), errors_.end(), [](const ModError& a, const ModError& b) {
            if ((a.line == 0) != (b.line == 0)) return b.line == 0;
            return a.line < b.line;
        });
        return std::move(errors_);
    }
    size_t more_errors() const { return more_errors_; }
    uint32_t end_offset() const { return at(text_.size()); }

private:
    static uint32_t at(size_t i) { return static_cast<uint32_t>(i); }

    // For example, "a//b" lexes as word "a" followed by the comment "b", and "x(" as word "x" and
    // a parenthesis.
    bool is_word_end(size_t i) const {
        char c = text_[i];
        if (c == '\n' || is_blank(c) || c == '(' || c == ')' || c == '[' || c == ']' || c == ',' || c == '{' ||
            c == '}' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
        return text_.substr(i, 2) == "//" || text_.substr(i, 2) == "/*";
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The body of a Go interpreted string literal, its escapes applied.
    static std::optional<std::string> unquote(std::string_view s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '"') return std::nullopt;
            if (s[i] != '\\') {
                out += s[i];
                continue;
            }
            // A trailing lone backslash has nothing to escape, so the string is invalid.
            if (++i >= s.size()) return std::nullopt;
            char c = s[i];
            // Escapes map by position: 'n' is at index 3 of kSimple, and kMeaning[3] is '\n'.
            static constexpr std::string_view kSimple = "abfnrtv\\\"", kMeaning = "\a\b\f\n\r\t\v\\\"";
            if (size_t k = kSimple.find(c); k != std::string_view::npos) {
                out += kMeaning[k];
            } else if (c >= '0' && c <= '7') {
                if (i + 2 >= s.size()) return std::nullopt;
                unsigned v = 0;
                for (size_t j = i; j < i + 3; ++j) {
                    if (s[j] < '0' || s[j] > '7') return std::nullopt;
                    v = v * 8 + static_cast<unsigned>(s[j] - '0');
                }
                if (v > 255) return std::nullopt;
                out += static_cast<char>(v);
                i += 2;
            } else if (c == 'x' || c == 'u' || c == 'U') {
                size_t n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
                if (i + n >= s.size()) return std::nullopt;
                uint32_t v = 0;
                for (size_t j = i + 1; j <= i + n; ++j) {
                    int h = hex(s[j]);
                    if (h < 0) return std::nullopt;
                    v = v * 16 + static_cast<uint32_t>(h);
                }
                i += n;
                if (c == 'x') {
                    out += static_cast<char>(v);
                } else {
                    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
                    unicode::append_utf8(out, v);
                }
            } else {
                // Any other escaped character, such as \q, makes the string invalid.
                return std::nullopt;
            }
        }
        return out;
    }

    std::string_view text_;
    text::LineIndex lines_;
    size_t pos_;  // where the next line starts
    std::vector<ModError> errors_;
    size_t more_errors_ = 0;
};

// One statement: its verb, its arguments and the comment ending its line.
// Its errors point at `at`: the verb, or in a block the line's first word.
struct Statement {
    std::string_view verb;
    uint32_t at;
    std::span<const Token> args;
    std::string_view comment;
};

using Handler = std::function<void(const Statement&)>;

// Splits lines into statements, blocks included, and hands each to `handle`.
void parse_statements(Reader& r, const Handler& handle) {
    bool in_block = false;
    Token block;  // the verb of the open block
    Line line;
    while (r.next_line(line)) {
        // Refused input is reported before the statement is handled, so it comes first among the
        // line's errors.
        for (const auto& [offset, message] : line.refused) r.error(offset, std::string(message));
        std::span<const Token> t = line.tokens;
        if (t.empty()) continue;
        auto has_paren = [](std::span<const Token> ts) {
            return std::any_of(ts.begin(), ts.end(), [](const Token& x) { return x.kind == Tok::LParen || x.kind == Tok::RParen; });
        };
        if (in_block) {
            // `)` closes the block, and anything after it on that line is an error.
            if (t[0].kind == Tok::RParen) {
                if (t.size() > 1) r.error(t[1].start, "syntax error: unexpected input after )");
                in_block = false;
            } else if (has_paren(t)) {
                r.error(t[0].start, "syntax error: unexpected parenthesis in block");
            } else {
                // The verb comes from the opening line's token, which points into the text and so
                // stays valid for the whole block.
                handle({r.text(block), t[0].start, t, line.comment});
            }
            continue;
        }
        if (t[0].kind != Tok::Word) {
            r.error(t[0].start, "syntax error: unexpected '" + std::string(r.text(t[0])) + "'");
            continue;
        }
        // "verb (" alone opens a block, and "verb ()" is an empty block that is accepted. Anything
        // else after "(", such as "require (x v1", is an error and the line is dropped.
        if (t.size() >= 2 && t[1].kind == Tok::LParen) {
            if (t.size() == 2) {
                in_block = true;
                block = t[0];
            } else if (t[2].kind != Tok::RParen || t.size() > 3) {
                r.error(t[2].start, "syntax error: a block's lines start after its (");
            }
            continue;
        }
        if (has_paren(t.subspan(1))) {
            r.error(t[0].start, "syntax error: unexpected parenthesis");
            continue;
        }
        handle({r.text(t[0]), t[0].start, t.subspan(1), line.comment});
    }
    // The error points at the verb of the block that never closed.
    if (in_block) r.error(block.start, "syntax error: unterminated block started here");
}

// `// indirect`, or `// indirect; why`.
bool is_indirect(std::string_view comment) {
    // For example, "indirect; used by tests" counts as indirect, but "indirectly" does not.
    return comment == "indirect" || comment.starts_with("indirect;");
}

// Directory paths are relative ones starting with ./ or ../ (either slash), "." or "..", rooted
// paths, and paths starting with a drive letter such as "C:".
bool is_directory_path(std::string_view p) {
    return p.starts_with("./") || p.starts_with("../") || p.starts_with("/") || p == "." || p == ".." ||
           p.starts_with(".\\") || p.starts_with("..\\") || p.starts_with("\\") ||
           (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')));
}

// A single value: the one argument of `module`, `go`, `toolchain`, `use`.
std::optional<std::string> single(Reader& r, const Statement& s, std::string_view usage) {
    // A wrong argument count is reported at the verb. A bad single argument is reported by `value`
    // at the argument.
    if (s.args.size() != 1) {
        r.error(s.at, "usage: " + std::string(usage));
        return std::nullopt;
    }
    return r.value(s.args[0]);
}

// The go and toolchain lines: one version word, once per file.
struct VersionLine {
    std::string_view verb;
    std::string_view usage;
    std::string_view format;  // what the error says a valid word looks like
    bool (*valid)(std::string_view);
};
constexpr VersionLine kGoLine{"go", "go 1.23", "1.23.0", is_go_version};
constexpr VersionLine kToolchainLine{"toolchain", "toolchain go1.23.0", "go1.23.0 or default", is_toolchain_name};

void read_version_line(Reader& r, const Statement& s, const VersionLine& kind, std::optional<std::string>& slot) {
    // A repeat is checked before the arguments, so a second line gets only "repeated". The slot is
    // set only by a valid line, so an invalid first line lets a later valid one be taken without
    // that error.
    if (slot) {
        r.error(s.at, "repeated " + std::string(kind.verb) + " statement");
        return;
    }
    std::optional<std::string> v = single(r, s, kind.usage);
    if (!v) return;
    if (!kind.valid(*v)) {
        r.error(s.args[0].start, "invalid " + std::string(kind.verb) + " version '" + *v + "': must match format " +
                                     std::string(kind.format));
        return;
    }
    slot = std::move(v);
}

// A module version: a semantic version, or nothing with an error.
std::optional<std::string> module_version(Reader& r, const Token& t) {
    // A value `value` already refused stays nullopt without a second error. Only a readable value
    // that is not a semantic version gets the version error.
    std::optional<std::string> v = r.value(t);
    if (v && !is_semver(*v)) {
        r.error(t.start, "invalid version '" + *v + "': must be of the form v1.2.3");
        return std::nullopt;
    }
    return v;
}

void read_replace(Reader& r, const Statement& s, std::vector<Replace>& out) {
    std::span<const Token> a = s.args;
    // `=>` sits at index 1 when there is no old version, and at index 2 otherwise. In "a => b
    // v1.0.0" the arrow is at 1 and there are 4 arguments, within 3 to 4. In "a v1.0.0 => ../x"
    // the arrow is at 2 and there are 4 arguments, so the target must be a directory.
    size_t arrow = a.size() >= 2 && r.text(a[1]) == "=>" ? 1 : 2;
    if (a.size() < arrow + 2 || a.size() > arrow + 3 || a[arrow].kind != Tok::Word || r.text(a[arrow]) != "=>") {
        r.error(s.at, "usage: replace module/path [v1.2.3] => other/module v1.4\n"
                               "\t or replace module/path [v1.2.3] => ../local/directory");
        return;
    }
    Replace rep;
    // Both paths are read before either is checked, so a bad old path and a bad new path are both
    // reported.
    std::optional<std::string> old_path = r.value(a[0]), new_path = r.value(a[arrow + 1]);
    if (!old_path || !new_path) return;
    rep.old_path = std::move(*old_path);
    rep.new_path = std::move(*new_path);
    if (arrow == 2) {
        std::optional<std::string> v = module_version(r, a[1]);
        if (!v) return;
        rep.old_version = std::move(*v);
    }
    if (a.size() == arrow + 3) {
        std::optional<std::string> v = module_version(r, a[arrow + 2]);
        if (!v) return;
        rep.new_version = std::move(*v);
    } else if (!is_directory_path(rep.new_path)) {
        r.error(a[arrow + 1].start,
                "replacement module without version must be directory path (rooted or starting with ./ or ../)");
        return;
    }
    out.push_back(std::move(rep));
}

// `exclude path version`: checked, not kept.
void check_exclude(Reader& r, const Statement& s) {
    if (s.args.size() != 2) {
        r.error(s.at, "usage: exclude module/path v1.2.3");
        return;
    }
    // Each value is read only for its errors; nothing is kept.
    r.value(s.args[0]);
    module_version(r, s.args[1]);
}

// `retract v1.2.3` or `retract [v1.0.0, v1.9.9]`: checked, not kept.
void check_retract(Reader& r, const Statement& s) {
    std::span<const Token> a = s.args;
    // The Punct checks keep a stray "[" or "," from being read as a version and send malformed
    // intervals to the usage error.
    if (a.size() == 1 && a[0].kind != Tok::Punct) {
        module_version(r, a[0]);
    } else if (a.size() == 5 && r.text(a[0]) == "[" && r.text(a[2]) == "," && r.text(a[4]) == "]" &&
               a[1].kind != Tok::Punct && a[3].kind != Tok::Punct) {
        module_version(r, a[1]);
        module_version(r, a[3]);
    } else {
        r.error(s.at, "usage: retract v1.2.3 or retract [v1.2.3, v1.3.0]");
    }
}

// Verbs whose lines we read past, with how many arguments they take.
bool check_other(Reader& r, const Statement& s, std::initializer_list<std::string_view> verbs) {
    // Returns false for a verb outside `verbs`, so the caller reports it as unknown. True means it
    // was handled, even if its argument count was wrong.
    if (std::find(verbs.begin(), verbs.end(), s.verb) == verbs.end()) return false;
    if (s.args.size() != 1) {
        r.error(s.at, "usage: " + std::string(s.verb) + (s.verb == "godebug" ? " key=value" : " path"));
        return true;
    }
    r.value(s.args[0]);
    return true;
}

}  // namespace

ModFile parse_go_mod(std::string_view text) {
    ModFile out;
    Reader r(text);
    bool saw_module = false;
    parse_statements(r, [&](const Statement& s) {
        if (s.verb == "module") {
            // `exchange` marks the module seen before its arguments are checked, so every later
            // module line is "repeated" even when the first one was invalid.
            if (std::exchange(saw_module, true)) {
                r.error(s.at, "repeated module statement");
            } else if (std::optional<std::string> path = single(r, s, "module module/path")) {
                out.module = std::move(path);
            }
        } else if (s.verb == "go") {
            read_version_line(r, s, kGoLine, out.go);
        } else if (s.verb == "toolchain") {
            read_version_line(r, s, kToolchainLine, out.toolchain);
        } else if (s.verb == "require") {
            if (s.args.size() != 2) {
                r.error(s.at, "usage: require module/path v1.2.3");
                return;
            }
            // Path and version are both read before the check, so both of their errors are
            // reported.
            std::optional<std::string> path = r.value(s.args[0]);
            std::optional<std::string> version = module_version(r, s.args[1]);
            if (!path || !version) return;
            // The span runs from the start of the path to the end of the version.
            out.requirements.push_back({std::move(*path), std::move(*version), is_indirect(s.comment),
                                    r.span(s.args[0].start, s.args[1].end)});
        } else if (s.verb == "replace") {
            read_replace(r, s, out.replaces);
        } else if (s.verb == "exclude") {
            check_exclude(r, s);
        } else if (s.verb == "retract") {
            check_retract(r, s);
        } else if (!check_other(r, s, {"godebug", "tool", "ignore"})) {
            r.error(s.at, "unknown directive: " + std::string(s.verb));
        }
    });
    // A file-wide error with no position, so `take_errors` places it after all line errors.
    if (!saw_module) r.error("missing module declaration");
    out.errors = r.take_errors();
    out.more_errors = r.more_errors();
    return out;
}

// Same lexing and statement rules as go.mod, but no module line is required. `use` directories are
// kept as written and not checked as paths.
WorkFile parse_go_work(std::string_view text) {
    WorkFile out;
    Reader r(text);
    parse_statements(r, [&](const Statement& s) {
        if (s.verb == "go") {
            read_version_line(r, s, kGoLine, out.go);
        } else if (s.verb == "toolchain") {
            read_version_line(r, s, kToolchainLine, out.toolchain);
        } else if (s.verb == "use") {
            if (std::optional<std::string> dir = single(r, s, "use local/dir")) out.uses.push_back(std::move(*dir));
        } else if (s.verb == "replace") {
            read_replace(r, s, out.replaces);
        } else if (!check_other(r, s, {"godebug"})) {
            r.error(s.at, "unknown directive: " + std::string(s.verb));
        }
    });
    out.errors = r.take_errors();
    out.more_errors = r.more_errors();
    return out;
}

}  // namespace tolvane::go
