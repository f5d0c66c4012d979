/*
 * Turns Python source into a flat list of tokens and error reports, with messages worded like
 * CPython's. run() calls step() until finish() sets done_. Each step either scans f-string literal
 * text, when the innermost f-string is not inside a replacement field, or skips blanks and lexes
 * one name, number, string, operator, comment or line end. At the start of each logical line it
 * measures indentation first. Three stacks carry state between steps: brackets_ for open brackets
 * and replacement-field braces, modes_ for open f- and t-strings, and indents_ for indentation
 * levels above the base level. error() keeps only the earliest kMaxErrors by start offset, and
 * finish() closes the stream with the pending Newline, Dedents and EndMarker.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include "support/python_syntax/token.h"
#include "support/unicode/unicode.h"
#include "support/work/work.h"

namespace tolvane::python_syntax {
namespace {

// The limits CPython itself enforces; deeper input gets one error and the
// rest of the file is not tokenized.
constexpr std::size_t kMaxBrackets = 200;
// indents_ already holds the base level, and a push is refused once the size exceeds this, so
// there can be 100 real levels. kMaxBrackets bounds brackets_ (field braces included) and,
// separately, modes_.
constexpr std::size_t kMaxIndent = 100;

// Errors kept: the earliest by position, all that a caller reports. A file
// of invalid characters would otherwise keep one message per byte.
constexpr std::size_t kMaxErrors = 256;

// Byte classes, looked up rather than computed in the hot loops.
constexpr uint8_t kIdentStart = 1;
// kIdentStart marks letters and '_', and kIdent marks those plus digits. Non-ASCII bytes get
// neither and are handled by the callers.
constexpr uint8_t kIdent = 2;
// Filled at compile time. For example 'a' gets kIdentStart|kIdent, '7' gets only kIdent, and '$'
// gets 0.
struct ByteClasses {
    uint8_t of[256];
    constexpr ByteClasses() : of{} {
        for (int c = 0; c < 256; ++c) {
            bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            bool digit = c >= '0' && c <= '9';
            of[c] = static_cast<uint8_t>((start ? kIdentStart : 0) | (start || digit ? kIdent : 0));
        }
    }
};
constexpr ByteClasses kBytes;

// Only ASCII is classified here; bytes of 0x80 and above are checked as UTF-8 code points by
// lex_name_or_prefixed_string and check_identifier.
bool is_ascii_ident_start(unsigned char c) { return kBytes.of[c] & kIdentStart; }
bool is_ascii_ident(unsigned char c) { return kBytes.of[c] & kIdent; }
// The unsigned subtraction wraps bytes below '0' to a huge value, so one comparison covers both
// ends of the range.
bool is_digit(unsigned char c) { return static_cast<unsigned>(c - '0') < 10u; }
// Or-ing 0x20 folds 'A'..'F' onto 'a'..'f'. For example 'F' (0x46) becomes 'f' (0x66). Only those
// two letter ranges land in 'a'..'f'.
bool is_hex(unsigned char c) { return is_digit(c) || static_cast<unsigned>((c | 0x20) - 'a') < 6u; }

// Its index in kKeywords is what KeywordTable stores, so that array must stay within uint8_t
// indexing.
struct KeywordEntry {
    std::string_view text;
    TokenKind kind;
};

// Both keyword_or_name, through KeywordTable, and token_text's fallback search read this table.
constexpr KeywordEntry kKeywords[] = {
    {"False", TokenKind::KwFalse},     {"None", TokenKind::KwNone},         {"True", TokenKind::KwTrue},
    {"and", TokenKind::KwAnd},         {"as", TokenKind::KwAs},             {"assert", TokenKind::KwAssert},
    {"async", TokenKind::KwAsync},     {"await", TokenKind::KwAwait},       {"break", TokenKind::KwBreak},
    {"class", TokenKind::KwClass},     {"continue", TokenKind::KwContinue}, {"def", TokenKind::KwDef},
    {"del", TokenKind::KwDel},         {"elif", TokenKind::KwElif},         {"else", TokenKind::KwElse},
    {"except", TokenKind::KwExcept},   {"finally", TokenKind::KwFinally},   {"for", TokenKind::KwFor},
    {"from", TokenKind::KwFrom},       {"global", TokenKind::KwGlobal},     {"if", TokenKind::KwIf},
    {"import", TokenKind::KwImport},   {"in", TokenKind::KwIn},             {"is", TokenKind::KwIs},
    {"lambda", TokenKind::KwLambda},   {"nonlocal", TokenKind::KwNonlocal}, {"not", TokenKind::KwNot},
    {"or", TokenKind::KwOr},           {"pass", TokenKind::KwPass},         {"raise", TokenKind::KwRaise},
    {"return", TokenKind::KwReturn},   {"try", TokenKind::KwTry},           {"while", TokenKind::KwWhile},
    {"with", TokenKind::KwWith},       {"yield", TokenKind::KwYield},
};

// Keywords indexed by length and first letter: at most three comparisons.
struct KeywordTable {
    // The row is the keyword length (1 to 8, so 9 rows) and the column is the first ASCII byte.
    // index holds up to three kKeywords positions, and count says how many are used. A fourth
    // keyword sharing a length and first letter would overflow the slot row.
    uint8_t index[9][128][3];
    uint8_t count[9][128];
    constexpr KeywordTable() : index{}, count{} {
        for (uint8_t i = 0; i < sizeof(kKeywords) / sizeof(kKeywords[0]); ++i) {
            const auto& k = kKeywords[i];
            auto len = k.text.size();
            auto c = static_cast<unsigned char>(k.text[0]);
            // The post-increment hands out the next free slot. "if", "in" and "is" fill all three
            // slots of [2]['i'].
            index[len][c][count[len][c]++] = i;
        }
    }
};
constexpr KeywordTable kKeywordTable;

// Lengths outside 2..8 cannot be keywords and would index past the table, and bytes of 128 or more
// would index past its 128 columns. For example "is" looks up count[2]['i'] = 3 and compares
// against "if", "in", then "is".
TokenKind keyword_or_name(std::string_view s) {
    if (s.size() < 2 || s.size() > 8) return TokenKind::Name;
    auto c = static_cast<unsigned char>(s[0]);
    if (c >= 128) return TokenKind::Name;
    uint8_t n = kKeywordTable.count[s.size()][c];
    for (uint8_t i = 0; i < n; ++i) {
        const auto& k = kKeywords[kKeywordTable.index[s.size()][c][i]];
        if (k.text == s) return k.kind;
    }
    return TokenKind::Name;
}

// Keywords that can never appear inside brackets: one starting a line inside
// brackets means a bracket was left open, and the statement starts afresh.
bool starts_statement_only(TokenKind k) {
    // Keywords that can appear inside expressions are left out, so a comprehension or conditional
    // expression spanning lines inside brackets is not mistaken for a lost bracket: if, else, for,
    // in, not, lambda, yield, await and the like.
    switch (k) {
        case TokenKind::KwDef: case TokenKind::KwClass: case TokenKind::KwReturn: case TokenKind::KwPass:
        case TokenKind::KwRaise: case TokenKind::KwDel: case TokenKind::KwGlobal: case TokenKind::KwNonlocal:
        case TokenKind::KwAssert: case TokenKind::KwBreak: case TokenKind::KwContinue: case TokenKind::KwTry:
        case TokenKind::KwWhile: case TokenKind::KwWith: case TokenKind::KwElif: case TokenKind::KwExcept:
        case TokenKind::KwFinally: case TokenKind::KwImport:
            return true;
        default:
            return false;
    }
}

// At least four uppercase hex digits. For example 0x7F gives "007F" and 0x1F600 gives "1F600".
std::string hex_upper(uint32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X", cp);
    return buf;
}

// Literal scans string text, Expr lexes a replacement field as ordinary code through step(), and
// Spec scans a format spec after the field's ':' as text again.
enum class FState : uint8_t { Literal, Expr, Spec };

// One entry per open f- or t-string on modes_, innermost last. start is the offset of the prefix
// and is used as the start of unterminated-string errors.
struct FMode {
    char quote;
    bool triple;
    bool raw;
    bool t;
    FState state;
    uint32_t start;
};

// Entries live on brackets_, innermost last. line is the line of the opener, which is quoted in
// mismatch messages when the closer is on another line.
struct Bracket {
    char ch;
    bool field;            // the '{' of an f-string replacement field
    bool from_spec;        // that field sits inside a format spec
    uint32_t offset;
    uint32_t line;
};

// The two measures must order lines the same way. For example, eight spaces give col 8 and alt 8,
// while one tab gives col 8 and alt 1: equal col but different alt is a tab error.
struct IndentLevel {
    uint32_t col;
    uint32_t alt;  // tabs counted as one column, to catch inconsistent mixes
};

// One instance tokenizes one source. run() moves out_ out, so it is called once.
class Tokenizer {
public:
    // Offsets are 32-bit throughout. The reserve guesses about one token per four bytes of source.
    Tokenizer(std::string_view src, Work* work) : s_(src), n_(static_cast<uint32_t>(src.size())), work_(work) {
        out_.tokens.reserve(src.size() / 4 + 16);
    }

    Tokens run() {
        // A leading UTF-8 byte-order mark is skipped and belongs to no token.
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        // The base level at column 0. finish() pops only down to it, and indentation() always
        // reads back().
        indents_.push_back({0, 0});
        while (!done_) {
            // Ticked once per step, which emits zero or more tokens.
            if (work_) work_->tick();
            step();
        }
        // The list may still hold up to twice the cap, so it is trimmed to the earliest kMaxErrors
        // before returning.
        keep_earliest_errors();
        return std::move(out_);
    }

private:
    std::string_view s_;
    uint32_t n_;
    Work* work_;
    // Consulted only while the kept list is full: it is the start of the latest-positioned error
    // still kept.
    uint32_t last_kept_start_ = 0;  // the latest start among the kept errors
    uint32_t pos_ = 0;
    uint32_t line_ = 1;
    // Also set again after an Indent or Dedent, so the real token that follows gets kLineStart
    // too.
    bool at_line_start_ = true;  // next token starts a physical line
    // Only content tokens set this. It decides whether a line end or end of file produces a
    // Newline token.
    bool line_has_tokens_ = false;
    bool done_ = false;
    // Set by a backslash-newline at statement level before any token on the line, so the next
    // line's leading whitespace is not measured as indentation.
    bool continuation_ = false;  // the current physical line continues the previous
    std::vector<Bracket> brackets_;
    std::vector<FMode> modes_;
    std::vector<IndentLevel> indents_;
    Tokens out_;

    // Past the end this returns 0, so lookahead never reads out of range. A real NUL byte also
    // reads as 0, which lex_operator reports.
    unsigned char at(uint32_t i) const { return i < n_ ? static_cast<unsigned char>(s_[i]) : 0; }
    unsigned char cur() const { return at(pos_); }

    // Only the first token emitted after at_line_start_ is set carries kLineStart.
    void emit(TokenKind k, uint32_t start, uint32_t end, uint8_t flags = 0) {
        if (at_line_start_) {
            flags |= kLineStart;
            at_line_start_ = false;
        }
        out_.tokens.push_back({start, end, k, flags});
        if (k != TokenKind::Indent && k != TokenKind::Dedent && k != TokenKind::Newline) line_has_tokens_ = true;
    }

    // While the list is full, an error starting at or after every kept one cannot be among the
    // earliest, so it is dropped. Earlier ones are appended, and the list is trimmed when it
    // doubles. For example, with 256 kept and the latest at 5000, an error at 6000 is dropped and
    // one at 100 is kept.
    void error(std::string msg, uint32_t start, uint32_t end) {
        // Once the kept errors are full, one after all of them is dropped.
        if (out_.errors.size() >= kMaxErrors && start >= last_kept_start_) return;
        out_.errors.push_back({std::move(msg), start, end});
        last_kept_start_ = std::max(last_kept_start_, start);
        // Trimming at 512 rather than at each push keeps the sorting cost rare while bounding
        // memory.
        if (out_.errors.size() >= 2 * kMaxErrors) keep_earliest_errors();
    }

    void keep_earliest_errors() {
        if (out_.errors.size() <= kMaxErrors) return;
        // The sort is stable, so errors with the same start keep their emission order.
        std::stable_sort(out_.errors.begin(), out_.errors.end(),
                         [](const SyntaxError& a, const SyntaxError& b) { return a.start < b.start; });
        out_.errors.resize(kMaxErrors);
        // After a trim, the threshold becomes the 256th start, so later errors must come before it
        // to be kept.
        last_kept_start_ = out_.errors.back().start;
    }

    // Gives up on the rest of the file after an error that leaves no sound
    // way to go on (nesting beyond the limits).
    void abandon() {
        // The stacks are cleared so that finish() does not add unclosed-bracket or
        // unterminated-string errors on top of the limit error. The zero-width Error token marks
        // where tokenizing stopped.
        brackets_.clear();
        modes_.clear();
        emit(TokenKind::Error, pos_, pos_);
        pos_ = n_;
        finish();
    }

    // This check is bounded, unlike the direct s_ reads in eat_newline.
    bool is_newline_at(uint32_t i) const { return i < n_ && (s_[i] == '\n' || s_[i] == '\r'); }

    // Consumes one line end at pos_, counting the line.
    void eat_newline() {
        // Precondition: pos_ < n_ and s_[pos_] is '\n' or '\r'. A CR LF pair counts as one line
        // end.
        if (s_[pos_] == '\r' && at(pos_ + 1) == '\n') ++pos_;
        ++pos_;
        ++line_;
    }

    // Returns the offset of the next '\n' or '\r' at or after i, or n_.
    uint32_t line_end_from(uint32_t i) const {
        const char* p = s_.data();
        while (i < n_ && p[i] != '\n' && p[i] != '\r') ++i;
        return i;
    }

    // Counts the line ends left after pos_, with a CR LF pair counted once, and does not count a
    // final line end as a new line. For example, at end of file with line_ = 5 and the source
    // ending in '\n', it gives 4, the last line with text.
    uint32_t last_line() const {
        uint32_t l = line_;
        for (uint32_t i = pos_; i < n_; ++i) {
            if (s_[i] == '\n' || (s_[i] == '\r' && at(i + 1) != '\n')) ++l;
        }
        if (n_ > 0 && (s_[n_ - 1] == '\n' || s_[n_ - 1] == '\r')) --l;
        return l;
    }

    void finish() {
        // Only the innermost bracket gets a message, but the unclosed range starts at the
        // outermost one so that everything after it is marked as an echo.
        if (!brackets_.empty()) {
            const Bracket& b = brackets_.back();
            if (b.field) {
                error("f-string: expecting '}'", b.offset, b.offset + 1);
            } else {
                error(std::string("'") + b.ch + "' was never closed", b.offset, b.offset + 1);
            }
            out_.unclosed.push_back({brackets_.front().offset, n_});
            brackets_.clear();
        }
        if (!modes_.empty()) {
            // The error is reported for the outermost f-string, spanning from its prefix to the
            // end of file, with line_ at end of file.
            const FMode& m = modes_.front();
            error(std::string("unterminated ") + (m.triple ? "triple-quoted " : "") + (m.t ? "t" : "f") +
                      "-string literal (detected at line " + std::to_string(line_) + ")",
                  m.start, n_);
            modes_.clear();
        }
        // The last line gets its Newline only if it held content. Then one zero-width Dedent is
        // emitted per open level, then EndMarker.
        if (line_has_tokens_) emit(TokenKind::Newline, n_, n_);
        line_has_tokens_ = false;
        while (indents_.size() > 1) {
            indents_.pop_back();
            emit(TokenKind::Dedent, n_, n_);
        }
        emit(TokenKind::EndMarker, n_, n_);
        done_ = true;
    }

    // Each call handles one unit and returns. Inside an f-string whose innermost mode is Literal
    // or Spec, the characters are text and not code.
    void step() {
        if (!modes_.empty() && modes_.back().state != FState::Expr) {
            scan_fstring_text();
            return;
        }
        // Indentation counts only at the start of a logical line: not inside brackets, where lines
        // join implicitly, and not after a backslash continuation.
        if (at_line_start_ && brackets_.empty() && !continuation_) {
            if (!indentation()) return;
        }
        continuation_ = false;
        // Whitespace and line continuations.
        for (;;) {
            unsigned char c = cur();
            if (c == ' ' || c == '\t' || c == '\f') {
                ++pos_;
            } else if (c == '\\' && is_newline_at(pos_ + 1)) {
                ++pos_;
                eat_newline();
                // A backslash-newline as the last bytes of the file ends the stream with an error.
                if (pos_ >= n_) {
                    error("unexpected EOF while parsing", pos_, pos_);
                    finish();
                    return;
                }
                if (brackets_.empty() && !line_has_tokens_) continuation_ = true;
            } else {
                break;
            }
        }
        if (pos_ >= n_) {
            finish();
            return;
        }
        unsigned char c = cur();
        uint32_t start = pos_;
        // The comment is skipped up to but not including its line end, which the next step handles
        // like any other line end.
        if (c == '#') {
            pos_ = line_end_from(pos_);
            return;
        }
        if (c == '\n' || c == '\r') {
            // Inside brackets a line end is skipped silently. at_line_start_ is still set, so the
            // next token gets kLineStart, but indentation() is not run.
            if (brackets_.empty() && line_has_tokens_) {
                emit(TokenKind::Newline, pos_, pos_ + (c == '\r' && at(pos_ + 1) == '\n' ? 2 : 1));
                line_has_tokens_ = false;
            }
            eat_newline();
            at_line_start_ = true;
            return;
        }
        // Any byte of 0x80 or more starts a name attempt: valid non-ASCII identifiers are accepted
        // there, and undecodable bytes are reported there.
        if (is_ascii_ident_start(c) || c >= 0x80) {
            lex_name_or_prefixed_string();
            return;
        }
        // ".5" is a number, while a lone '.' or "..." goes to lex_operator.
        if (is_digit(c) || (c == '.' && is_digit(at(pos_ + 1)))) {
            lex_number();
            return;
        }
        if (c == '"' || c == '\'') {
            lex_string(start, 0);
            return;
        }
        // A backslash not followed by a line end becomes a one-byte Error token.
        if (c == '\\') {
            ++pos_;
            error("unexpected character after line continuation character", start, pos_);
            emit(TokenKind::Error, start, pos_);
            return;
        }
        lex_operator();
    }

    // Handles the indentation of a new logical line. Returns false when the
    // line was blank (consumed) or the file ended.
    bool indentation() {
        // col uses tab stops of 8 and alt counts each tab as one. For example, "  \t x" ends with
        // col 9 and alt 4. A form feed resets both to 0.
        uint32_t col = 0, alt = 0;
        uint32_t i = pos_;
        for (;; ++i) {
            unsigned char c = at(i);
            if (c == ' ') {
                ++col;
                ++alt;
            } else if (c == '\t') {
                col = (col / 8 + 1) * 8;
                ++alt;
            } else if (c == '\f') {
                col = alt = 0;
            } else {
                break;
            }
        }
        unsigned char c = at(i);
        // Only whitespace remains, so the stream ends here.
        if (i >= n_) {
            pos_ = i;
            finish();
            return false;
        }
        // at_line_start_ stays set, so the next step measures the following line.
        if (c == '#' || c == '\n' || c == '\r') {
            // Blank lines and comment lines leave the indentation alone.
            pos_ = line_end_from(i);
            if (pos_ < n_) eat_newline();
            return false;
        }
        // pos_ is left before the whitespace. step() skips it and the backslash-newline, then sets
        // continuation_ because the line has no tokens yet.
        if (c == '\\' && is_newline_at(i + 1)) return true;
        pos_ = i;
        IndentLevel top = indents_.back();
        if (col == top.col) {
            // Same col, different alt: for example a tab against eight spaces.
            if (alt != top.alt) tab_error(i);
        } else if (col > top.col) {
            // A deeper col must also be deeper by the tab-as-one count.
            if (alt <= top.alt) tab_error(i);
            if (indents_.size() > kMaxIndent) {
                error("too many levels of indentation", line_start(i), i);
                abandon();
                return false;
            }
            indents_.push_back({col, alt});
            // The Indent token spans the leading whitespace of the line.
            emit(TokenKind::Indent, line_start(i), i);
            at_line_start_ = true;
        } else {
            // Each popped level gives a zero-width Dedent at the first token.
            while (indents_.size() > 1 && col < indents_.back().col) {
                indents_.pop_back();
                emit(TokenKind::Dedent, i, i);
                at_line_start_ = true;
            }
            // The popped levels stay popped. For example, with levels 0, 4 and 8 and a line at col
            // 6, level 8 is dropped, 6 != 4 is reported, and the stack stays 0, 4.
            if (col != indents_.back().col) {
                error("unindent does not match any outer indentation level", line_start(i), i);
            } else if (alt != indents_.back().alt) {
                tab_error(i);
            }
        }
        return true;
    }

    // Walks back to just after the previous '\n' or '\r', or to 0.
    uint32_t line_start(uint32_t i) const {
        while (i > 0 && s_[i - 1] != '\n' && s_[i - 1] != '\r') --i;
        return i;
    }

    void tab_error(uint32_t i) {
        error("inconsistent use of tabs and spaces in indentation", line_start(i), i);
    }

    // A name, a keyword or a string prefix. The first loop takes the ASCII run quickly, and the
    // second also decodes UTF-8 sequences, stopping at the first that decode_utf8 gives length 0.
    void lex_name_or_prefixed_string() {
        uint32_t start = pos_;
        bool ascii = true;
        const auto* bytes = reinterpret_cast<const unsigned char*>(s_.data());
        while (pos_ < n_ && is_ascii_ident(bytes[pos_])) ++pos_;
        while (pos_ < n_) {
            unsigned char c = cur();
            if (is_ascii_ident(c)) {
                ++pos_;
            } else if (c >= 0x80) {
                ascii = false;
                uint32_t cp;
                std::size_t len = unicode::decode_utf8(s_, pos_, cp);
                if (len == 0) break;
                pos_ += static_cast<uint32_t>(len);
            } else {
                break;
            }
        }
        // Nothing was consumed, so the first byte is 0x80 or above and did not decode. Its
        // trailing continuation bytes are skipped so that one bad sequence gives one error.
        if (pos_ == start) {
            // A byte that is not UTF-8.
            ++pos_;
            while (pos_ < n_ && (static_cast<unsigned char>(s_[pos_]) & 0xC0) == 0x80) ++pos_;
            char buf[96];
            std::snprintf(buf, sizeof buf, "(unicode error) 'utf-8' codec can't decode byte 0x%02x: invalid start byte",
                          static_cast<unsigned char>(s_[start]));
            error(buf, start, pos_);
            emit(TokenKind::Error, start, pos_);
            return;
        }
        std::string_view text = s_.substr(start, pos_ - start);
        unsigned char next = cur();
        // A name of one or two bytes right before a quote may be a prefix such as rb"" or f''. An
        // invalid one, such as "xb", stays a name, and the quote is lexed as a separate string.
        if ((next == '"' || next == '\'') && text.size() <= 2) {
            uint8_t flags = string_prefix(text);
            if (flags != 0xFF) {
                lex_string(start, flags);
                return;
            }
        }
        // Non-ASCII names are checked code point by code point, and a bad one becomes a single
        // Error token.
        if (!ascii && !check_identifier(start, pos_)) {
            emit(TokenKind::Error, start, pos_);
            return;
        }
        // Keywords are all ASCII, so non-ASCII names skip the table.
        TokenKind k = ascii ? keyword_or_name(text) : TokenKind::Name;
        // A statement keyword that is the first thing on its line while brackets are open means an
        // opener was left unclosed.
        if (k != TokenKind::Name && starts_statement_only(k) && !brackets_.empty() && first_on_line(start)) {
            resynchronise(start);
            return;
        }
        emit(k, start, pos_);
    }

    // True when only spaces, tabs and form feeds separate start from the line start or the file
    // start.
    bool first_on_line(uint32_t start) const {
        uint32_t i = start;
        while (i > 0 && (s_[i - 1] == ' ' || s_[i - 1] == '\t' || s_[i - 1] == '\f')) --i;
        return i == 0 || s_[i - 1] == '\n' || s_[i - 1] == '\r';
    }

    // A statement keyword inside open brackets: report the innermost opener
    // as never closed and restart this line as a new logical line.
    void resynchronise(uint32_t start) {
        // As in finish(), the innermost bracket is reported, and the echo range runs from the
        // outermost one to the start of this line.
        const Bracket& b = brackets_.back();
        if (b.field) {
            error("f-string: expecting '}'", b.offset, b.offset + 1);
        } else {
            error(std::string("'") + b.ch + "' was never closed", b.offset, b.offset + 1);
        }
        uint32_t ls = line_start(start);
        out_.unclosed.push_back({brackets_.front().offset, ls});
        brackets_.clear();
        modes_.clear();
        // The broken statement is closed with a zero-width Newline before the restart. Any open
        // f-strings are dropped without an FStringEnd.
        if (line_has_tokens_) {
            emit(TokenKind::Newline, ls, ls);
            line_has_tokens_ = false;
        }
        // Rewinding to the line start with empty stacks makes the next step measure this line's
        // indentation and re-lex the keyword as a normal token.
        pos_ = ls;
        at_line_start_ = true;
        continuation_ = false;
    }

    // Returns the string flags of a valid prefix, or 0xFF.
    static uint8_t string_prefix(std::string_view p) {
        // Or-ing 0x20 lowercases ASCII letters. 'u' gets a private bit 0x40, which is never
        // returned.
        uint8_t flags = 0;
        for (char ch : p) {
            uint8_t f;
            switch (ch | 0x20) {
                case 'r': f = kStrRaw; break;
                case 'b': f = kStrBytes; break;
                case 'f': f = kStrF; break;
                case 't': f = kStrT; break;
                case 'u': f = 0x40; break;
                default: return 0xFF;
            }
            // A repeated letter, such as "rr", is not a prefix.
            if (flags & f) return 0xFF;
            flags |= f;
        }
        // 'u' is valid only alone, and then gives no flags, so "ur" is rejected.
        if (flags & 0x40) return p.size() == 1 ? 0 : 0xFF;
        // At most one of b, f and t. r combines with any of them. For example "Rb" gives
        // kStrRaw|kStrBytes = 3, and "bf" gives 0xFF.
        int kinds = !!(flags & kStrBytes) + !!(flags & kStrF) + !!(flags & kStrT);
        if (kinds > 1) return 0xFF;
        return flags;
    }

    // The first code point must be '_' or XID_Start, and later ones XID_Continue. Only the first
    // bad code point is reported, with its own byte range.
    bool check_identifier(uint32_t start, uint32_t end) {
        uint32_t i = start;
        bool first = true;
        while (i < end) {
            uint32_t cp;
            std::size_t len = unicode::decode_utf8(s_, i, cp);
            bool ok = first ? (cp == '_' || unicode::is_xid_start(cp)) : unicode::is_xid_continue(cp);
            if (!ok) {
                if (!first && cp < 0x80) {
                    i += static_cast<uint32_t>(len);
                    continue;
                }
                std::string msg;
                // Printable characters are quoted in the message together with their code, and
                // others are shown by code alone.
                if (unicode::is_printable(cp)) {
                    msg = "invalid character '";
                    unicode::append_utf8(msg, cp);
                    msg += "' (U+" + hex_upper(cp) + ")";
                } else {
                    msg = "invalid non-printable character U+" + hex_upper(cp);
                }
                error(std::move(msg), i, i + static_cast<uint32_t>(len));
                return false;
            }
            first = false;
            i += static_cast<uint32_t>(len);
        }
        return true;
    }

    // Numbers follow CPython's tokenizer, including its rule that a number
    // may run straight into one of a few keywords ("1if x else y").
    void lex_number() {
        // Every path ends in exactly one token, Number or Error, plus any error.
        uint32_t start = pos_;
        uint8_t flags = 0;
        // The error runs from start through at_pos, and always covers at least one byte. The
        // swallow makes, for example, "0x1g2" one Error token rather than several.
        auto fail = [&](const std::string& msg, uint32_t at_pos) {
            error(msg, start, at_pos + 1 > start ? at_pos + 1 : start + 1);
            // Swallow the rest of the would-be literal.
            while (pos_ < n_ && (is_ascii_ident(cur()) || cur() == '.' || cur() >= 0x80)) ++pos_;
            emit(TokenKind::Error, start, pos_);
        };
        // Digits with single underscores between them; returns false on a
        // misplaced underscore (pos_ left on the offending character).
        auto digits = [&](auto pred) -> bool {
            // For example, in "1__0" the first '_' is consumed, the second is not a digit, and
            // false is returned with pos_ on the second '_'.
            for (;;) {
                while (pred(cur())) ++pos_;
                if (cur() != '_') return true;
                ++pos_;
                if (!pred(cur())) return false;
            }
        };
        // The 0x, 0o and 0b prefixes are accepted in either case.
        if (cur() == '0' && ((at(pos_ + 1) | 0x20) == 'x' || (at(pos_ + 1) | 0x20) == 'o' ||
                             (at(pos_ + 1) | 0x20) == 'b')) {
            char base = static_cast<char>(at(pos_ + 1) | 0x20);
            pos_ += 2;
            const char* kind = base == 'x' ? "hexadecimal" : base == 'o' ? "octal" : "binary";
            auto pred = [base](unsigned char c) {
                return base == 'x' ? is_hex(c) : base == 'o' ? (c >= '0' && c <= '7') : (c == '0' || c == '1');
            };
            // One underscore may follow the prefix directly, as in "0x_FF".
            if (cur() == '_') ++pos_;
            if (!pred(cur())) {
                // For octal and binary, a decimal digit outside the base gets its own message. For
                // example "0b2" gives "invalid digit '2' in binary literal".
                if (base != 'x' && is_digit(cur())) {
                    fail(std::string("invalid digit '") + static_cast<char>(cur()) + "' in " + kind + " literal", pos_);
                } else {
                    fail(std::string("invalid ") + kind + " literal", pos_ - 1);
                }
                return;
            }
            if (!digits(pred)) {
                fail(std::string("invalid ") + kind + " literal", pos_ - 1);
                return;
            }
            // The digits stop at an out-of-base digit, as in "0o178", which stops at '8'.
            if (base != 'x' && is_digit(cur())) {
                fail(std::string("invalid digit '") + static_cast<char>(cur()) + "' in " + kind + " literal", pos_);
                return;
            }
            if (!end_of_number(kind)) return fail_after_end(start, kind);
            emit(TokenKind::Number, start, pos_);
            return;
        }
        bool is_float = false;
        if (cur() != '.') {
            // Leading zeros are an error only for integers. "00" and "0_0" pass because they are
            // all zeros, "0123" fails, and "0123.5", "012e3" and "012j" are accepted.
            bool leading_zero = cur() == '0';
            if (!digits(is_digit)) return fail("invalid decimal literal", pos_ - 1);
            bool nonzero = false;
            if (leading_zero) {
                for (uint32_t i = start; i < pos_; ++i) {
                    if (s_[i] != '0' && s_[i] != '_') nonzero = true;
                }
            }
            if (leading_zero && nonzero && cur() != '.' && (cur() | 0x20) != 'e' && (cur() | 0x20) != 'j') {
                error("leading zeros in decimal integer literals are not permitted; use an 0o prefix for octal integers",
                      start, pos_);
                emit(TokenKind::Error, start, pos_);
                return;
            }
        }
        // "1." is a valid float. "1._5" fails at the underscore.
        if (cur() == '.') {
            is_float = true;
            ++pos_;
            if (is_digit(cur())) {
                if (!digits(is_digit)) return fail("invalid decimal literal", pos_ - 1);
            } else if (cur() == '_') {
                return fail("invalid decimal literal", pos_);
            }
        }
        (void)is_float;
        if ((cur() | 0x20) == 'e') {
            uint32_t e = pos_;
            ++pos_;
            // After a sign, a digit is required, so "1e+" fails.
            if (cur() == '+' || cur() == '-') {
                ++pos_;
                if (!is_digit(cur())) return fail("invalid decimal literal", pos_ - 1);
            } else if (!is_digit(cur())) {
                // "1else": the number ends before the keyword.
                pos_ = e;
                if (!end_of_number("decimal")) return fail_after_end(start, "decimal");
                emit(TokenKind::Number, start, pos_);
                return;
            }
            if (!digits(is_digit)) return fail("invalid decimal literal", pos_ - 1);
        }
        // The imaginary suffix can follow integer, fraction or exponent forms.
        if ((cur() | 0x20) == 'j') {
            ++pos_;
            flags |= kNumImaginary;
            if (!end_of_number("imaginary")) return fail_after_end(start, "imaginary");
            emit(TokenKind::Number, start, pos_, flags);
            return;
        }
        if (!end_of_number("decimal")) return fail_after_end(start, "decimal");
        emit(TokenKind::Number, start, pos_, flags);
    }

    // The error covers through the first offending byte, and the Error token also takes the rest
    // of the word. For example, "12abc" gives an error over "12a" and an Error token over "12abc".
    void fail_after_end(uint32_t start, const char* kind) {
        uint32_t bad = pos_;
        while (pos_ < n_ && (is_ascii_ident(cur()) || cur() >= 0x80)) ++pos_;
        error(std::string("invalid ") + kind + " literal", start, bad + 1);
        emit(TokenKind::Error, start, pos_);
    }

    // A number may end right before one of these keyword spellings, as in "1if". Only the
    // keyword's letters are compared, so "1andy" ends the number and "andy" is lexed next as a
    // name. Any other letter, digit, underscore or non-ASCII byte means the literal runs on.
    bool end_of_number(const char*) {
        unsigned char c = cur();
        auto ahead = [&](std::string_view w) { return s_.substr(pos_, w.size()) == w; };
        if (c == 'a' && ahead("and")) return true;
        if (c == 'e' && ahead("else")) return true;
        if (c == 'f' && ahead("for")) return true;
        if (c == 'i' && (ahead("if") || ahead("in") || ahead("is"))) return true;
        if (c == 'o' && ahead("or")) return true;
        if (c == 'n' && ahead("not")) return true;
        return !(is_ascii_ident(c) || c >= 0x80);
    }

    // Checks one escape sequence at pos_ (the backslash) of a non-raw
    // literal whose body starts at body; advances past it.
    void escape(uint32_t body, bool bytes) {
        // Message positions are offsets from body. For example, with body at 10 and "\x4" at 14,
        // the message reads "position 4-6".
        uint32_t bs = pos_;
        unsigned char e = at(pos_ + 1);
        pos_ += 2;
        auto unicode_error = [&](const char* what) {
            char buf[160];
            std::snprintf(buf, sizeof buf,
                          "(unicode error) 'unicodeescape' codec can't decode bytes in position %u-%u: %s",
                          bs - body, pos_ - 1 - body, what);
            error(buf, bs, pos_);
        };
        // A backslash before a line end joins the lines. The line is still counted so that line_
        // stays right.
        if (e == '\r' && at(pos_) == '\n') {
            ++pos_;
            ++line_;
            return;
        }
        if (e == '\n' || e == '\r') {
            ++line_;
            return;
        }
        // An escaped non-ASCII byte is accepted, and pos_ is moved past its continuation bytes so
        // it never stops inside a UTF-8 sequence.
        if (e >= 0x80) {
            // Keep to whole UTF-8 sequences.
            while (pos_ < n_ && (static_cast<unsigned char>(s_[pos_]) & 0xC0) == 0x80) ++pos_;
            return;
        }
        int want = 0;
        if (e == 'x') want = 2;
        if (!bytes && e == 'u') want = 4;
        if (!bytes && e == 'U') want = 8;
        if (want) {
            uint32_t v = 0;
            int got = 0;
            while (got < want && is_hex(at(pos_))) {
                unsigned char h = at(pos_);
                // Eight hex digits fit in uint32_t, so v cannot overflow before the range check.
                v = v * 16 + (is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
                ++pos_;
                ++got;
            }
            if (got < want) {
                if (bytes) {
                    char buf[80];
                    std::snprintf(buf, sizeof buf, "(value error) invalid \\x escape at position %u", bs - body);
                    error(buf, bs, pos_);
                } else {
                    unicode_error(e == 'x' ? "truncated \\xXX escape"
                                  : e == 'u' ? "truncated \\uXXXX escape"
                                             : "truncated \\UXXXXXXXX escape");
                }
            } else if (e == 'U' && v > 0x10FFFF) {
                unicode_error("illegal Unicode character");
            }
            return;
        }
        // \N needs braces around a non-empty run of letters, digits, '_', ' ' or '-'.
        if (!bytes && e == 'N') {
            // Names are not checked against the character database.
            bool ok = false;
            if (at(pos_) == '{') {
                uint32_t i = pos_ + 1;
                while (i < n_ && (is_ascii_ident(at(i)) || at(i) == ' ' || at(i) == '-')) ++i;
                if (at(i) == '}' && i > pos_ + 1) {
                    ok = true;
                    pos_ = i + 1;
                }
            }
            if (!ok) unicode_error("malformed \\N character escape");
        }
    }

    void lex_string(uint32_t start, uint8_t flags) {
        char q = static_cast<char>(cur());
        // Two quotes followed by something else are an empty string, not a triple opener.
        bool triple = at(pos_ + 1) == static_cast<unsigned char>(q) && at(pos_ + 2) == static_cast<unsigned char>(q);
        pos_ += triple ? 3 : 1;
        if (triple) flags |= kStrTriple;
        // For f- and t-strings, only the opening token is emitted here. The body comes later
        // through scan_fstring_text and step().
        if (flags & (kStrF | kStrT)) {
            if (modes_.size() >= kMaxBrackets) {
                error("too many nested f-strings", start, pos_);
                abandon();
                return;
            }
            emit(TokenKind::FStringStart, start, pos_, flags);
            modes_.push_back({q, triple, (flags & kStrRaw) != 0, (flags & kStrT) != 0, FState::Literal, start});
            return;
        }
        uint32_t body = pos_;
        uint32_t start_line = line_;
        bool raw = flags & kStrRaw;
        bool bytes = flags & kStrBytes;
        bool reported_bytes = false;
        const auto* bytes_of = reinterpret_cast<const unsigned char*>(s_.data());
        for (;;) {
            // Ordinary characters need no decision.
            while (pos_ < n_) {
                unsigned char c = bytes_of[pos_];
                if (c == static_cast<unsigned char>(q) || c == '\\' || c == '\n' || c == '\r' || c >= 0x80) break;
                ++pos_;
            }
            // A triple-quoted string runs to the end of file, so the last line of the file is
            // reported. A single-quoted one reports the current line.
            if (pos_ >= n_) {
                if (triple) {
                    error("unterminated triple-quoted string literal (detected at line " +
                              std::to_string(last_line()) + ")",
                          start, n_);
                } else {
                    error("unterminated string literal (detected at line " + std::to_string(line_) + ")", start, n_);
                }
                emit(TokenKind::Error, start, n_);
                return;
            }
            unsigned char c = cur();
            if (c == static_cast<unsigned char>(q)) {
                // Inside a triple-quoted string, a lone quote is content.
                if (!triple) {
                    ++pos_;
                    break;
                }
                if (at(pos_ + 1) == c && at(pos_ + 2) == c) {
                    pos_ += 3;
                    break;
                }
                ++pos_;
            } else if (c == '\\') {
                // A backslash as the last byte is skipped, and the next iteration reports the
                // string as unterminated.
                if (pos_ + 1 >= n_) {
                    ++pos_;
                    continue;
                }
                // In a raw literal a backslash is kept, but it still stops the next character,
                // even a quote, from ending the string. A line end after it is counted.
                if (raw) {
                    pos_ += 1;
                    if (is_newline_at(pos_)) {
                        eat_newline();
                    } else {
                        ++pos_;
                    }
                } else {
                    escape(body, bytes);
                }
            } else if (c == '\n' || c == '\r') {
                // The Error token stops before the line end, which the next step lexes as a normal
                // line end.
                if (!triple) {
                    error("unterminated string literal (detected at line " + std::to_string(start_line) + ")", start,
                          pos_);
                    emit(TokenKind::Error, start, pos_);
                    return;
                }
                eat_newline();
            } else {
                // Reported once per bytes literal, however many non-ASCII bytes it holds.
                if (c >= 0x80 && bytes && !reported_bytes) {
                    error("bytes can only contain ASCII literal characters", start, pos_ + 1);
                    reported_bytes = true;
                }
                ++pos_;
            }
        }
        emit(TokenKind::String, start, pos_, flags);
    }

    // Literal text of an f-string (or of a format spec) up to the next
    // replacement field, the end of the format spec, or the closing quote.
    void scan_fstring_text() {
        // Emits one FStringMiddle for the text, if any, then handles the event that stopped the
        // scan and returns to step().
        FMode& m = modes_.back();
        bool spec = m.state == FState::Spec;
        uint32_t start = pos_;
        auto flush = [&]() {
            if (pos_ > start) emit(TokenKind::FStringMiddle, start, pos_);
        };
        for (;;) {
            if (pos_ >= n_) {
                flush();
                error(std::string("unterminated ") + (m.triple ? "triple-quoted " : "") + (m.t ? "t" : "f") +
                          "-string literal (detected at line " + std::to_string(line_) + ")",
                      m.start, n_);
                // In a spec, the field's '{' is still on brackets_ and is popped with the mode.
                // Outer f-strings, if any, are handled by later steps.
                if (spec && !brackets_.empty()) brackets_.pop_back();
                modes_.pop_back();
                emit(TokenKind::Error, n_, n_);
                return;
            }
            unsigned char c = cur();
            // A single-quoted f-string ends at its quote character, and a triple-quoted one only
            // at three in a row.
            if (c == static_cast<unsigned char>(m.quote) &&
                (!m.triple || (at(pos_ + 1) == c && at(pos_ + 2) == c))) {
                flush();
                // The zero-width Error token comes before FStringEnd, so the string still closes
                // normally.
                if (spec) {
                    // The string ends inside a format spec: the field was
                    // never closed.
                    const Bracket& b = brackets_.back();
                    error("f-string: expecting '}'", b.offset, b.offset + 1);
                    brackets_.pop_back();
                    m.state = FState::Literal;
                    emit(TokenKind::Error, pos_, pos_);
                }
                uint32_t qs = pos_;
                pos_ += m.triple ? 3 : 1;
                emit(TokenKind::FStringEnd, qs, pos_);
                modes_.pop_back();
                return;
            }
            if (c == '\n' || c == '\r') {
                // A line end ends a single-quoted f-string without an FStringEnd. The line end is
                // left for step() to lex normally.
                if (!m.triple) {
                    flush();
                    if (spec) {
                        error("f-string: newlines are not allowed in format specifiers for single quoted f-strings",
                              pos_, pos_);
                        brackets_.pop_back();
                    } else {
                        error(std::string("unterminated ") + (m.t ? "t" : "f") +
                                  "-string literal (detected at line " + std::to_string(line_) + ")",
                              m.start, pos_);
                    }
                    modes_.pop_back();
                    emit(TokenKind::Error, pos_, pos_);
                    return;
                }
                eat_newline();
                continue;
            }
            if (c == '{') {
                // "{{" is literal text only outside a spec. Inside a spec, '{' opens a nested
                // field, as in f"{x:{w}}".
                if (at(pos_ + 1) == '{' && !spec) {
                    pos_ += 2;
                    continue;
                }
                flush();
                if (brackets_.size() >= kMaxBrackets) {
                    error("too many nested parentheses", pos_, pos_ + 1);
                    abandon();
                    return;
                }
                // from_spec records where to return when this field closes.
                brackets_.push_back({'{', true, spec, pos_, line_});
                emit(TokenKind::LBrace, pos_, pos_ + 1);
                ++pos_;
                m.state = FState::Expr;
                return;
            }
            if (c == '}') {
                if (spec) {
                    flush();
                    close_field();
                    return;
                }
                // Outside a spec, "}}" is literal text, and a lone '}' becomes a one-byte Error
                // token.
                if (at(pos_ + 1) == '}') {
                    pos_ += 2;
                    continue;
                }
                flush();
                error("f-string: single '}' is not allowed", pos_, pos_ + 1);
                emit(TokenKind::Error, pos_, pos_ + 1);
                ++pos_;
                return;
            }
            if (c == '\\') {
                // A backslash never escapes a brace, but it does keep a
                // quote from ending the string, raw or not.
                unsigned char e = at(pos_ + 1);
                // Before a brace only the backslash is consumed, and the brace is handled on the
                // next iteration.
                if (e == '{' || e == '}' || pos_ + 1 >= n_) {
                    ++pos_;
                    continue;
                }
                if (!m.raw) {
                    // Escape positions are measured from the start of this text run.
                    escape(start, false);
                } else if (is_newline_at(pos_ + 1)) {
                    ++pos_;
                    eat_newline();
                } else {
                    pos_ += 2;
                }
                continue;
            }
            ++pos_;
        }
    }

    // The '}' at pos_ closes the innermost replacement field.
    void close_field() {
        // For example, in f"{x:{w}>10}" the '}' after w returns to Spec, ">10" is scanned as text,
        // and the final '}' closes the outer field back to Literal.
        Bracket b = brackets_.back();
        brackets_.pop_back();
        emit(TokenKind::RBrace, pos_, pos_ + 1);
        ++pos_;
        modes_.back().state = b.from_spec ? FState::Spec : FState::Literal;
    }

    // True only when the innermost bracket is the field's own brace, so ':' and '}' inside nested
    // parentheses, as in f"{(lambda x: x)(1)}", stay ordinary.
    bool in_field_top() const {
        return !modes_.empty() && modes_.back().state == FState::Expr && !brackets_.empty() &&
               brackets_.back().field;
    }

    // Field braces share this limit, because they live on the same stack.
    void open_bracket(char ch, TokenKind k) {
        if (brackets_.size() >= kMaxBrackets) {
            error("too many nested parentheses", pos_, pos_ + 1);
            abandon();
            return;
        }
        brackets_.push_back({ch, false, false, pos_, line_});
        emit(k, pos_, pos_ + 1);
        ++pos_;
    }

    void close_bracket(char ch, TokenKind k) {
        uint32_t start = pos_;
        char open = ch == ')' ? '(' : ch == ']' ? '[' : '{';
        // A '}' directly inside a replacement field closes the field and returns to text scanning.
        if (ch == '}' && in_field_top()) {
            close_field();
            return;
        }
        ++pos_;
        // A stray closer, or one that would close a field brace, as in f"{x)}", is an Error token
        // and leaves the stack unchanged.
        if (brackets_.empty() || (brackets_.back().field && !modes_.empty())) {
            if (brackets_.empty()) {
                error(std::string("unmatched '") + ch + "'", start, pos_);
            } else {
                error(std::string("f-string: unmatched '") + ch + "'", start, pos_);
            }
            emit(TokenKind::Error, start, pos_);
            return;
        }
        // A mismatched opener is still popped, so later closers pair with the brackets outside it.
        Bracket b = brackets_.back();
        brackets_.pop_back();
        if (b.ch != open) {
            std::string msg = std::string("closing parenthesis '") + ch + "' does not match opening parenthesis '" +
                              b.ch + "'";
            if (b.line != line_) msg += " on line " + std::to_string(b.line);
            error(std::move(msg), start, pos_);
            emit(TokenKind::Error, start, pos_);
            return;
        }
        emit(k, start, pos_);
    }

    // Two bytes of lookahead pick the longest operator. at() gives 0 past the end, which matches
    // no second character.
    void lex_operator() {
        uint32_t start = pos_;
        unsigned char c = cur();
        unsigned char c1 = at(pos_ + 1);
        unsigned char c2 = at(pos_ + 2);
        auto op = [&](TokenKind k, uint32_t len) {
            pos_ += len;
            emit(k, start, pos_);
        };
        switch (c) {
            case '(': return open_bracket('(', TokenKind::LPar);
            case '[': return open_bracket('[', TokenKind::LSqb);
            case '{': return open_bracket('{', TokenKind::LBrace);
            case ')': return close_bracket(')', TokenKind::RPar);
            case ']': return close_bracket(']', TokenKind::RSqb);
            case '}': return close_bracket('}', TokenKind::RBrace);
            case ':':
                // At the top of a replacement field, ':' always starts the format spec, so
                // f"{x:=5}" has the spec "=5".
                if (c1 == '=' && !in_field_top()) return op(TokenKind::ColonEqual, 2);
                if (in_field_top()) {
                    op(TokenKind::Colon, 1);
                    modes_.back().state = FState::Spec;
                    return;
                }
                return op(TokenKind::Colon, 1);
            case ',': return op(TokenKind::Comma, 1);
            case ';': return op(TokenKind::Semi, 1);
            case '+': return c1 == '=' ? op(TokenKind::PlusEqual, 2) : op(TokenKind::Plus, 1);
            case '-':
                if (c1 == '=') return op(TokenKind::MinusEqual, 2);
                if (c1 == '>') return op(TokenKind::RArrow, 2);
                return op(TokenKind::Minus, 1);
            case '*':
                if (c1 == '*') return c2 == '=' ? op(TokenKind::DoubleStarEqual, 3) : op(TokenKind::DoubleStar, 2);
                return c1 == '=' ? op(TokenKind::StarEqual, 2) : op(TokenKind::Star, 1);
            case '/':
                if (c1 == '/') return c2 == '=' ? op(TokenKind::DoubleSlashEqual, 3) : op(TokenKind::DoubleSlash, 2);
                return c1 == '=' ? op(TokenKind::SlashEqual, 2) : op(TokenKind::Slash, 1);
            case '|': return c1 == '=' ? op(TokenKind::VBarEqual, 2) : op(TokenKind::VBar, 1);
            case '&': return c1 == '=' ? op(TokenKind::AmperEqual, 2) : op(TokenKind::Amper, 1);
            case '<':
                if (c1 == '<') return c2 == '=' ? op(TokenKind::LeftShiftEqual, 3) : op(TokenKind::LeftShift, 2);
                return c1 == '=' ? op(TokenKind::LessEqual, 2) : op(TokenKind::Less, 1);
            case '>':
                if (c1 == '>') return c2 == '=' ? op(TokenKind::RightShiftEqual, 3) : op(TokenKind::RightShift, 2);
                return c1 == '=' ? op(TokenKind::GreaterEqual, 2) : op(TokenKind::Greater, 1);
            case '=': return c1 == '=' ? op(TokenKind::EqEqual, 2) : op(TokenKind::Equal, 1);
            // A lone '!' is its own token, as used for f-string conversions such as !r.
            case '!': return c1 == '=' ? op(TokenKind::NotEqual, 2) : op(TokenKind::Exclamation, 1);
            case '.':
                if (c1 == '.' && c2 == '.') return op(TokenKind::Ellipsis, 3);
                return op(TokenKind::Dot, 1);
            case '%': return c1 == '=' ? op(TokenKind::PercentEqual, 2) : op(TokenKind::Percent, 1);
            case '~': return op(TokenKind::Tilde, 1);
            case '^': return c1 == '=' ? op(TokenKind::CircumflexEqual, 2) : op(TokenKind::Circumflex, 1);
            case '@': return c1 == '=' ? op(TokenKind::AtEqual, 2) : op(TokenKind::At, 1);
            default: break;
        }
        // Any other byte becomes a one-byte Error token. Line ends and blanks never reach here,
        // because step() handles them first.
        ++pos_;
        if (c == 0) {
            error("source code cannot contain null bytes", start, pos_);
        } else if (c < 0x20 || c == 0x7F) {
            error("invalid non-printable character U+" + hex_upper(c), start, pos_);
        } else {
            error("invalid syntax", start, pos_);
        }
        emit(TokenKind::Error, start, pos_);
    }
};

}  // namespace

// Names the layout and literal kinds in words and the operators by their spelling. Keyword text is
// found by a linear search of kKeywords, and anything else gives "?".
std::string_view token_text(TokenKind kind) {
    switch (kind) {
        case TokenKind::EndMarker: return "end of file";
        case TokenKind::Newline: return "newline";
        case TokenKind::Indent: return "indent";
        case TokenKind::Dedent: return "dedent";
        case TokenKind::Name: return "name";
        case TokenKind::Number: return "number";
        case TokenKind::String: return "string";
        case TokenKind::FStringStart: return "f-string";
        case TokenKind::FStringMiddle: return "f-string";
        case TokenKind::FStringEnd: return "f-string";
        case TokenKind::Error: return "error";
        case TokenKind::LPar: return "(";
        case TokenKind::RPar: return ")";
        case TokenKind::LSqb: return "[";
        case TokenKind::RSqb: return "]";
        case TokenKind::LBrace: return "{";
        case TokenKind::RBrace: return "}";
        case TokenKind::Colon: return ":";
        case TokenKind::Comma: return ",";
        case TokenKind::Semi: return ";";
        case TokenKind::Plus: return "+";
        case TokenKind::Minus: return "-";
        case TokenKind::Star: return "*";
        case TokenKind::Slash: return "/";
        case TokenKind::VBar: return "|";
        case TokenKind::Amper: return "&";
        case TokenKind::Less: return "<";
        case TokenKind::Greater: return ">";
        case TokenKind::Equal: return "=";
        case TokenKind::Dot: return ".";
        case TokenKind::Percent: return "%";
        case TokenKind::EqEqual: return "==";
        case TokenKind::NotEqual: return "!=";
        case TokenKind::LessEqual: return "<=";
        case TokenKind::GreaterEqual: return ">=";
        case TokenKind::Tilde: return "~";
        case TokenKind::Circumflex: return "^";
        case TokenKind::LeftShift: return "<<";
        case TokenKind::RightShift: return ">>";
        case TokenKind::DoubleStar: return "**";
        case TokenKind::PlusEqual: return "+=";
        case TokenKind::MinusEqual: return "-=";
        case TokenKind::StarEqual: return "*=";
        case TokenKind::SlashEqual: return "/=";
        case TokenKind::PercentEqual: return "%=";
        case TokenKind::AmperEqual: return "&=";
        case TokenKind::VBarEqual: return "|=";
        case TokenKind::CircumflexEqual: return "^=";
        case TokenKind::LeftShiftEqual: return "<<=";
        case TokenKind::RightShiftEqual: return ">>=";
        case TokenKind::DoubleStarEqual: return "**=";
        case TokenKind::DoubleSlash: return "//";
        case TokenKind::DoubleSlashEqual: return "//=";
        case TokenKind::At: return "@";
        case TokenKind::AtEqual: return "@=";
        case TokenKind::RArrow: return "->";
        case TokenKind::Ellipsis: return "...";
        case TokenKind::ColonEqual: return ":=";
        case TokenKind::Exclamation: return "!";
        default: break;
    }
    for (const auto& k : kKeywords) {
        if (k.kind == kind) return k.text;
    }
    return "?";
}

// A fresh Tokenizer per call, so no state carries over between sources.
Tokens tokenize(std::string_view source, Work* work) { return Tokenizer(source, work).run(); }

}  // namespace tolvane::python_syntax
