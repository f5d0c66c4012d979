/*
 * Reads a Gemfile and a Gemfile.lock without running Ruby. read_gemfile works in two passes: Lexer
 * turns the text into tokens and inserts End tokens where statements end, then Reader cuts the
 * tokens into statements, tracks do/end and keyword blocks on a stack of Frames, and records gem,
 * ruby, source and gemspec declarations made outside any def. Gems take the names of every
 * enclosing group block plus their own group options. read_gemfile_lock reads the lock's indented
 * sections line by line. Both call Work::tick as they loop.
 */
#include "ecosystems/ruby/gemfile.h"

#include <algorithm>

#include "support/text/lines.h"
#include "support/text/white_space.h"

namespace tolvane::ruby {

namespace {

// End is never read from the text: the lexer inserts it where a statement ends.
enum class Tok : uint8_t {
    Ident,     // gem, group, do, end, if ...
    Label,     // group: (a hash key written as a label)
    Symbol,    // :test, :"test"
    String,    // a literal without interpolation; `literal` false otherwise
    Words,     // %w[...] and %i[...]
    Comma,
    Open,      // ( [ {
    Close,     // ) ] }
    Arrow,     // =>
    Assign,    // =
    End,       // end of a statement: a line break outside brackets, or ;
    Other,
};

// begin and end are byte offsets into the source; call_arguments uses them to see whether a
// parenthesis touches the method name, and statement_text to cut out the statement's text.
struct Token {
    Tok kind = Tok::Other;
    std::string text;                 // identifier, label or symbol name, string value
    std::vector<std::string> words;   // for Words
    bool literal = true;              // a string without interpolation
    size_t begin = 0, end = 0;        // byte range in the source
    uint32_t line = 0;
};

bool ident_start(char c) {
    // Bytes of 0x80 and above count as identifier characters, so a name written in UTF-8 stays one
    // token.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

// Brackets close with their partner; any other delimiter closes itself, e.g. %w|a b| ends at the
// second bar.
char closer_of(char open) {
    switch (open) {
        case '(': return ')';
        case '[': return ']';
        case '{': return '}';
        case '<': return '>';
        default: return open;
    }
}

// Splits the Gemfile into tokens. It never fails: what it cannot read becomes
// Other, and an unterminated string or heredoc runs to the end of the text.
class Lexer {
public:
    // Holds a view of the text, which must outlive run; tokens copy their text but keep offsets
    // into it.
    Lexer(std::string_view text, Work& work) : s_(text), work_(work) {}

    // depth counts open brackets, so a line break inside (...), [...] or {...} does not end a
    // statement.
    std::vector<Token> run() {
        std::vector<Token> out;
        int depth = 0;
        while (i_ < s_.size()) {
            work_.tick();
            char c = s_[i_];
            // Block comments and __END__ are recognised only at the start of a line; __END__ stops
            // reading altogether.
            if (at_line_start_ && begins_line_with("=begin")) {
                skip_block_comment();
                continue;
            }
            if (at_line_start_ && begins_line_with("__END__")) break;
            at_line_start_ = false;
            if (c == '\n') {
                ++line_;
                ++i_;
                at_line_start_ = true;
                // Heredoc bodies begin on the line after the one that opened them, so they are
                // skipped at that line break.
                if (!heredocs_.empty()) skip_heredoc_bodies();
                // A line break ends a statement only outside brackets and after a token that does
                // not continue it, so gem "x",<newline>"~> 1.0" stays one statement.
                if (depth == 0 && !continues(out)) push_end(out);
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++i_;
                continue;
            }
            if (c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {  // an escaped line break continues
                i_ += 2;
                ++line_;
                continue;
            }
            // The line break is left for the next step, so a comment does not keep the statement
            // from ending.
            if (c == '#') {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
                continue;
            }
            size_t start = i_;
            Token t;
            t.line = line_;
            if (c == ';') {
                ++i_;
                // A semicolon inside brackets is only skipped.
                if (depth == 0) push_end(out);
                continue;
            } else if (c == '"' || c == '\'' || c == '`') {
                t.kind = Tok::String;
                read_quoted(c, c, c != '\'', t);
            } else if (c == '%' && percent_literal(t)) {
                // read by percent_literal
            } else if (c == '<' && heredoc_start(t)) {
                // read by heredoc_start
            } else if (c == ':' && i_ + 1 < s_.size() && s_[i_ + 1] == ':') {
                // A scope operator becomes one Other token, so Foo::Bar yields neither a label nor
                // a symbol.
                i_ += 2;
                t.kind = Tok::Other;
            } else if (c == ':' && i_ + 1 < s_.size() && (s_[i_ + 1] == '"' || s_[i_ + 1] == '\'')) {
                ++i_;
                char q = s_[i_];
                read_quoted(q, q, q == '"', t);
                t.kind = Tok::Symbol;
            } else if (c == ':' && i_ + 1 < s_.size() && ident_start(s_[i_ + 1])) {
                ++i_;
                size_t b = i_;
                while (i_ < s_.size() && ident_char(s_[i_])) ++i_;
                // Symbols keep a ? ! or = suffix, e.g. :name= gives the text "name=".
                if (i_ < s_.size() && (s_[i_] == '?' || s_[i_] == '!' || s_[i_] == '=')) ++i_;
                t.kind = Tok::Symbol;
                t.text = std::string(s_.substr(b, i_ - b));
            } else if (ident_start(c) || c == '@' || c == '$') {
                size_t b = i_;
                while (i_ < s_.size() && (s_[i_] == '@' || s_[i_] == '$')) ++i_;
                while (i_ < s_.size() && ident_char(s_[i_])) ++i_;
                if (i_ < s_.size() && (s_[i_] == '?' || s_[i_] == '!')) ++i_;
                t.text = std::string(s_.substr(b, i_ - b));
                // A name followed by one colon is a label, e.g. group: gives Label "group"; a
                // following double colon leaves it an Ident. Leading @ and $ stay in the text.
                bool label = i_ < s_.size() && s_[i_] == ':' && (i_ + 1 >= s_.size() || s_[i_ + 1] != ':');
                if (label) {
                    ++i_;
                    t.kind = Tok::Label;
                } else {
                    t.kind = Tok::Ident;
                }
            } else if (c == ',') {
                ++i_;
                t.kind = Tok::Comma;
            } else if (c == '(' || c == '[' || c == '{') {
                ++i_;
                ++depth;
                t.kind = Tok::Open;
                t.text = std::string(1, c);
            } else if (c == ')' || c == ']' || c == '}') {
                ++i_;
                // Clamped at zero so a stray closer cannot push depth negative and stop every
                // later line break from ending a statement.
                depth = std::max(0, depth - 1);
                t.kind = Tok::Close;
                t.text = std::string(1, c);
            } else if (c == '=' && i_ + 1 < s_.size() && s_[i_ + 1] == '>') {
                i_ += 2;
                t.kind = Tok::Arrow;
            } else if (c == '=' && (i_ + 1 >= s_.size() || (s_[i_ + 1] != '=' && s_[i_ + 1] != '~'))) {
                ++i_;
                t.kind = Tok::Assign;
            } else {
                ++i_;
                t.kind = Tok::Other;
                t.text = std::string(1, c);
            }
            t.begin = start;
            t.end = i_;
            out.push_back(std::move(t));
        }
        // Ensures the last statement is closed even without a trailing line break.
        push_end(out);
        return out;
    }

private:
    bool begins_line_with(std::string_view word) const {
        // The word must stand alone on the line's start, e.g. "=beginning" does not open a block
        // comment.
        if (s_.substr(i_, word.size()) != word) return false;
        size_t after = i_ + word.size();
        return after >= s_.size() || s_[after] == '\n' || s_[after] == ' ' || s_[after] == '\t' || s_[after] == '\r';
    }

    // Consumes whole lines up to and including the =end line, counting each; an unterminated block
    // comment runs to the end of the text.
    void skip_block_comment() {
        while (i_ < s_.size()) {
            work_.tick();
            size_t nl = s_.find('\n', i_);
            bool last = begins_line_with("=end");
            i_ = nl == std::string_view::npos ? s_.size() : nl + 1;
            ++line_;
            if (last) break;
        }
        at_line_start_ = true;
    }

    // A line break after these does not end the statement.
    static bool continues(const std::vector<Token>& out) {
        // Only the last token decides, e.g. a trailing comma, =>, = or label, or an operator such
        // as + or a dot.
        if (out.empty()) return false;
        const Token& t = out.back();
        if (t.kind == Tok::Comma || t.kind == Tok::Arrow || t.kind == Tok::Assign || t.kind == Tok::Label)
            return true;
        return t.kind == Tok::Other && (t.text == "+" || t.text == "|" || t.text == "&" || t.text == "." ||
                                        t.text == "\\");
    }

    static void push_end(std::vector<Token>& out) {
        // Never two End tokens in a row and none before the first token, so blank lines and
        // repeated semicolons yield no empty statements.
        if (!out.empty() && out.back().kind == Tok::End) return;
        if (out.empty()) return;
        Token t;
        t.kind = Tok::End;
        out.push_back(std::move(t));
    }

    // Reads from the opening delimiter at i_ to its closer; `interpolates`
    // says whether #{...} makes the value non-literal.
    void read_quoted(char open, char close, bool interpolates, Token& t) {
        // nest counts inner opening brackets when the delimiters differ, so %w(a (b) c) closes at
        // the last parenthesis. Without interpolation 'it\'s' gives it's and 'a\b' keeps a\b; with
        // it \n, \t, \s and \0 are translated and any other escaped character stands for itself.
        ++i_;
        int nest = 0;
        while (i_ < s_.size()) {
            work_.tick();
            char c = s_[i_];
            if (c == '\\' && i_ + 1 < s_.size()) {
                char n = s_[i_ + 1];
                if (n == '\n') ++line_;
                if (!interpolates) {
                    // Single quotes keep a backslash unless it escapes the quote or itself.
                    if (n == close || n == '\\') t.text += n;
                    else (t.text += c) += n;
                } else {
                    switch (n) {
                        case 'n': t.text += '\n'; break;
                        case 't': t.text += '\t'; break;
                        case 's': t.text += ' '; break;
                        case '0': t.text += '\0'; break;
                        default: t.text += n;
                    }
                }
                i_ += 2;
                continue;
            }
            if (c == '\n') ++line_;
            // The interpolation is left out of the text and marks the whole value non-literal, so
            // names_of and literal_string reject it.
            if (interpolates && c == '#' && i_ + 1 < s_.size() && s_[i_ + 1] == '{') {
                t.literal = false;
                skip_interpolation();
                continue;
            }
            if (open != close && c == open) ++nest;
            if (c == close) {
                if (nest == 0) {
                    ++i_;
                    return;
                }
                --nest;
            }
            t.text += c;
            ++i_;
        }
        t.literal = false;  // unterminated: Ruby would refuse the file
    }

    void skip_interpolation() {
        i_ += 2;
        // Counts braces to find the end of the interpolation, counting line breaks as it goes.
        int braces = 1;
        while (i_ < s_.size() && braces > 0) {
            work_.tick();
            if (s_[i_] == '{') ++braces;
            else if (s_[i_] == '}') --braces;
            else if (s_[i_] == '\n') ++line_;
            ++i_;
        }
    }

    // %w[...] %i[...] %q(...) %Q(...) %(...); anything else is an operator.
    bool percent_literal(Token& t) {
        // Returns false without moving i_, so the % is then read as an Other operator, e.g. in a %
        // b or %=.
        if (i_ + 1 >= s_.size()) return false;
        char k = s_[i_ + 1];
        size_t delim = i_ + 1;
        if (k == 'w' || k == 'W' || k == 'i' || k == 'I' || k == 'q' || k == 'Q') delim = i_ + 2;
        if (delim >= s_.size()) return false;
        char open = s_[delim];
        // A letter, digit, space, line break or = after the prefix means no literal follows.
        if (ident_char(open) || open == ' ' || open == '\n' || open == '=') return false;
        i_ = delim;
        bool words = k == 'w' || k == 'W' || k == 'i' || k == 'I';
        read_quoted(open, closer_of(open), k != 'q' && k != 'w' && k != 'i', t);
        if (words) {
            t.kind = Tok::Words;
            for (std::string_view w : text::split_white_space(t.text)) t.words.emplace_back(w);
        } else {
            t.kind = Tok::String;
        }
        return true;
    }

    // <<~ID, <<-ID, <<ID (ID a constant-style word or quoted): the body
    // lines after the current line, up to the terminator, are skipped.
    bool heredoc_start(Token& t) {
        size_t p = i_ + 2;
        // Needs <<, then an optional ~ or -, then a quoted word on one line or a word starting
        // with an uppercase letter, so a << b and <<x are not heredocs.
        if (i_ + 1 >= s_.size() || s_[i_ + 1] != '<' || p >= s_.size()) return false;
        bool indented = false;
        if (s_[p] == '~' || s_[p] == '-') {
            indented = true;
            ++p;
        }
        std::string id;
        if (p < s_.size() && (s_[p] == '"' || s_[p] == '\'' || s_[p] == '`')) {
            char q = s_[p];
            size_t e = s_.find(q, p + 1);
            if (e == std::string_view::npos || s_.substr(p + 1, e - p - 1).find('\n') != std::string_view::npos)
                return false;
            id = std::string(s_.substr(p + 1, e - p - 1));
            p = e + 1;
        } else {
            if (p >= s_.size() || !(s_[p] >= 'A' && s_[p] <= 'Z')) return false;
            size_t b = p;
            while (p < s_.size() && ident_char(s_[p])) ++p;
            id = std::string(s_.substr(b, p - b));
        }
        i_ = p;
        t.kind = Tok::String;
        // The token is a non-literal String, so a heredoc never supplies a gem name or
        // requirement; its terminator is queued for the next line break.
        t.literal = false;
        heredocs_.push_back({std::move(id), indented});
        return true;
    }

    void skip_heredoc_bodies() {
        // Queued heredocs are skipped in the order they were opened, each up to a line equal to
        // its terminator, trimmed first for the ~ and - forms; an unterminated one runs to the
        // end.
        for (const auto& [id, indented] : heredocs_) {
            while (i_ < s_.size()) {
                work_.tick();
                size_t nl = s_.find('\n', i_);
                std::string_view line = s_.substr(i_, nl == std::string_view::npos ? std::string_view::npos : nl - i_);
                i_ = nl == std::string_view::npos ? s_.size() : nl + 1;
                ++line_;
                if (line.ends_with('\r')) line.remove_suffix(1);
                if ((indented ? text::trim(line) : line) == id) break;
            }
        }
        heredocs_.clear();
    }

    std::string_view s_;
    Work& work_;
    size_t i_ = 0;
    // Lines count from 1 and end up in Gem::line.
    uint32_t line_ = 1;
    bool at_line_start_ = true;
    // Terminator and indented flag of each heredoc opened on the current line.
    std::vector<std::pair<std::string, bool>> heredocs_;
};

// Blocks a Gemfile nests (real ones nest a few deep).
constexpr size_t kMaxDepth = 256;

bool is_word(const Token& t, std::string_view w) { return t.kind == Tok::Ident && t.text == w; }

// Keywords that open a block closed by `end` when they begin a statement
// (`gem "x" if y` is a modifier and opens nothing).
bool opens_at_start(const Token& t) {
    static constexpr std::string_view kOpeners[] = {"if",    "unless", "while", "until", "case",
                                                    "begin", "def",    "class", "module", "for"};
    // finish tests only a statement's head, so a trailing if or unless opens nothing.
    return t.kind == Tok::Ident && std::find(std::begin(kOpeners), std::end(kOpeners), t.text) != std::end(kOpeners);
}

// The arguments of a call: tokens after the method name, split at the commas
// outside brackets, without the call's own parentheses and without a
// trailing `do ... ` or modifier (`if`, `unless`).
std::vector<std::vector<const Token*>> call_arguments(const std::vector<const Token*>& stmt) {
    std::vector<std::vector<const Token*>> args;
    // stmt[0] is the method name; a statement of the name alone has no arguments.
    size_t i = 1;
    size_t last = stmt.size();
    // The parentheses are the call's own only when ( touches the name: gem("x") drops them, while
    // gem ("x") keeps them as part of the first argument.
    bool parens = i < last && stmt[i]->kind == Tok::Open && stmt[i]->text == "(" &&
                  stmt[i]->begin == stmt[0]->end;
    if (parens) ++i;
    int depth = 0;
    std::vector<const Token*> cur;
    for (; i < last; ++i) {
        const Token* t = stmt[i];
        if (depth == 0) {
            // With the call's parentheses the arguments end at its closer; without them, at a
            // depth-0 if, unless or do. gem "pg", "~> 1.5", require: false gives three arguments:
            // "pg", "~> 1.5", and the label with false.
            if (parens && t->kind == Tok::Close) break;
            if (!parens && (is_word(*t, "if") || is_word(*t, "unless") || is_word(*t, "do"))) break;
            if (t->kind == Tok::Comma) {
                args.push_back(std::move(cur));
                cur.clear();
                continue;
            }
        }
        if (t->kind == Tok::Open) ++depth;
        if (t->kind == Tok::Close) depth = std::max(0, depth - 1);
        cur.push_back(t);
    }
    if (!cur.empty()) args.push_back(std::move(cur));
    return args;
}

// The option key of an argument written `key: value` or `:key => value`.
std::optional<std::string_view> option_key(const std::vector<const Token*>& arg) {
    // The label form needs a value token after the key; the arrow form needs key, => and a value.
    if (arg.size() >= 2 && arg[0]->kind == Tok::Label) return arg[0]->text;
    if (arg.size() >= 3 && (arg[0]->kind == Tok::Symbol || arg[0]->kind == Tok::String) && arg[1]->kind == Tok::Arrow)
        return arg[0]->text;
    return std::nullopt;
}

std::vector<const Token*> option_value(const std::vector<const Token*>& arg) {
    // Precondition: option_key found a key, so the value starts after the label, or after the key
    // and its arrow.
    size_t skip = arg[0]->kind == Tok::Label ? 1 : 2;
    return {arg.begin() + static_cast<std::ptrdiff_t>(skip), arg.end()};
}

// Names from a symbol or string, an array of them, or a %i/%w list;
// anything else gives nothing.
std::vector<std::string> names_of(const std::vector<const Token*>& value) {
    std::vector<std::string> out;
    // An array takes its literal strings and symbols between the brackets and skips commas and
    // anything else, e.g. [:development, :test] gives development and test.
    if (value.size() == 1 && (value[0]->kind == Tok::Symbol || (value[0]->kind == Tok::String && value[0]->literal)))
        out.push_back(value[0]->text);
    else if (value.size() == 1 && value[0]->kind == Tok::Words)
        out = value[0]->words;
    else if (value.size() >= 2 && value.front()->kind == Tok::Open && value.front()->text == "[")
        for (size_t i = 1; i + 1 < value.size(); ++i)
            if (value[i]->kind == Tok::Symbol || (value[i]->kind == Tok::String && value[i]->literal))
                out.push_back(value[i]->text);
    return out;
}

bool literal_string(const std::vector<const Token*>& arg) {
    return arg.size() == 1 && arg[0]->kind == Tok::String && arg[0]->literal;
}

// Groups one gem keeps (real ones name one to three).
constexpr size_t kMaxGroups = 64;

void add_unique(std::vector<std::string>& to, const std::vector<std::string>& names) {
    // Keeps first-seen order, drops repeats and stops adding at kMaxGroups.
    for (const std::string& n : names)
        if (to.size() < kMaxGroups && std::find(to.begin(), to.end(), n) == to.end()) to.push_back(n);
}

std::string folded(std::string_view text) {
    // Runs of spaces, tabs and line breaks become one space, and leading and trailing ones vanish,
    // e.g. "gem  'a',\n   '1' " gives "gem 'a', '1'". String contents are folded too.
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// The source text of a statement, from its first token up to (not
// including) a trailing modifier or comment.
std::string statement_text(std::string_view source, const std::vector<const Token*>& stmt) {
    // Ends at the last token, so a trailing comment is never included. A depth-0 modifier cuts the
    // text before it, e.g. gem "x" if ENV["Y"] gives gem "x".
    size_t end = stmt.back()->end;
    int depth = 0;
    for (size_t i = 1; i < stmt.size(); ++i) {
        const Token* t = stmt[i];
        if (t->kind == Tok::Open) ++depth;
        if (t->kind == Tok::Close) depth = std::max(0, depth - 1);
        if (depth == 0 && (is_word(*t, "if") || is_word(*t, "unless") || is_word(*t, "do"))) {
            end = stmt[i - 1]->end;
            break;
        }
    }
    return folded(source.substr(stmt[0]->begin, end - stmt[0]->begin));
}

struct Frame {
    // Group frames carry their group names, Def frames mark method bodies, and Other stands for
    // any block closed by end that adds no groups.
    enum Kind : uint8_t { Group, Def, Other } kind = Other;
    std::vector<std::string> groups;
};

// Turns the tokens into a Gemfile, keeping the stack of open blocks as it goes.
class Reader {
public:
    Reader(std::string_view source, Work& work) : source_(source), work_(work) {}

    Gemfile run(const std::vector<Token>& tokens) {
        // A statement ends at a line break or `;`, and also at `do` and
        // `then` (what follows begins the block's first statement) and at
        // `end`, so blocks written on one line balance as well.
        std::vector<const Token*> stmt;
        for (const Token& t : tokens) {
            // On one line, group :test do gem "rspec" end finishes group :test at do and opens a
            // Group frame, finishes gem "rspec" at end with the group test, then pops the frame.
            if (t.kind == Tok::End || is_word(t, "then")) {
                finish(stmt, false);
            } else if (is_word(t, "do")) {
                finish(stmt, true);
            } else if (is_word(t, "end")) {
                finish(stmt, false);
                close_block();
            } else {
                stmt.push_back(&t);
            }
        }
        finish(stmt, false);
        return std::move(out_);
    }

private:
    void open_block(Frame frame) {
        // Beyond kMaxDepth frames the block is only counted, so end still balances.
        if (frames_.size() < kMaxDepth)
            frames_.push_back(std::move(frame));
        else
            ++untracked_;
    }

    void close_block() {
        // Untracked blocks are closed first as they are the innermost; an end with no open block
        // is ignored.
        if (untracked_)
            --untracked_;
        else if (!frames_.empty())
            frames_.pop_back();
    }

    bool in_def() const {
        // Declarations inside a def body are not recorded, since Ruby runs that body only when the
        // method is called.
        return std::any_of(frames_.begin(), frames_.end(), [](const Frame& f) { return f.kind == Frame::Def; });
    }

    std::vector<std::string> block_groups() const {
        // The union of every enclosing group block, outermost first, e.g. group :test nested in
        // group :ci gives ci then test.
        std::vector<std::string> g;
        for (const Frame& f : frames_)
            if (f.kind == Frame::Group) add_unique(g, f.groups);
        return g;
    }

    // `with_do`: the statement ended at `do`, which opens a block unless a
    // keyword at its head already did (`while x do`).
    void finish(std::vector<const Token*>& stmt, bool with_do) {
        if (stmt.empty()) {
            // A do after a statement end still opens a frame, so its end closes the right block.
            if (with_do) open_block(Frame{});
            return;
        }
        work_.tick(stmt.size());
        const Token& head = *stmt[0];
        // The statement is declared before any block it opens is pushed, so a statement ending at
        // do gets only the groups around it.
        if (!in_def()) declare(stmt);
        if (is_word(head, "def")) {
            open_block(Frame{Frame::Def, {}});
        } else if (opens_at_start(head)) {
            open_block(Frame{});
        } else if (with_do && is_word(head, "group")) {
            Frame f{Frame::Group, {}};
            // Positional arguments name the groups and options are skipped, e.g. group
            // :development, :test, optional: true do gives development and test.
            for (const auto& arg : call_arguments(stmt))
                if (!option_key(arg)) add_unique(f.groups, names_of(arg));
            open_block(std::move(f));
        } else if (with_do) {
            open_block(Frame{});
        }
        stmt.clear();
    }

    void declare(const std::vector<const Token*>& stmt) {
        const Token& head = *stmt[0];
        if (is_word(head, "gem")) {
            gem(stmt);
        } else if (is_word(head, "ruby")) {
            std::vector<std::string> reqs;
            // Literal requirements are joined with ", ", e.g. ruby ">= 3.1", "< 3.4" gives ">=
            // 3.1, < 3.4"; file: names the version file instead. A later ruby statement with
            // requirements replaces an earlier one.
            for (const auto& arg : call_arguments(stmt)) {
                if (literal_string(arg)) reqs.push_back(arg[0]->text);
                else if (option_key(arg) == "file") {
                    std::vector<const Token*> v = option_value(arg);
                    if (literal_string(v)) out_.ruby_file = v[0]->text;
                }
            }
            if (!reqs.empty()) {
                std::string joined;
                for (const std::string& r : reqs) joined += (joined.empty() ? "" : ", ") + r;
                out_.ruby = std::move(joined);
            }
        } else if (is_word(head, "source")) {
            std::vector<std::vector<const Token*>> args = call_arguments(stmt);
            // Only a first argument that is a literal string is kept.
            if (!args.empty() && literal_string(args[0])) out_.sources.push_back(args[0][0]->text);
        } else if (is_word(head, "gemspec")) {
            // Kept as folded text; a later gemspec statement replaces it.
            out_.gemspec = statement_text(source_, stmt);
        }
    }

    void gem(const std::vector<const Token*>& stmt) {
        std::vector<std::vector<const Token*>> args = call_arguments(stmt);
        // The name must be a non-empty literal string. Past kMaxGems the gem is dropped and the
        // cut is flagged instead.
        if (args.empty() || !literal_string(args[0]) || args[0][0]->text.empty()) return;
        if (out_.gems.size() >= kMaxGems) {
            out_.truncated = true;
            return;
        }
        Gem g;
        g.name = args[0][0]->text;
        g.line = stmt[0]->line;
        g.groups = block_groups();
        for (size_t i = 1; i < args.size(); ++i) {
            const auto& arg = args[i];
            if (literal_string(arg)) {
                // Requirements are trimmed, e.g. " ~> 7.1 " becomes "~> 7.1".
                g.requirements.push_back(std::string(text::trim(arg[0]->text)));
                continue;
            }
            std::optional<std::string_view> key = option_key(arg);
            // Both group: and groups: add to the block's groups, e.g. gem "pry", group:
            // [:development, :test] inside group :ci gives ci, development, test.
            if (key == "group" || key == "groups") add_unique(g.groups, names_of(option_value(arg)));
        }
        g.raw = statement_text(source_, stmt);
        out_.gems.push_back(std::move(g));
    }

    std::string_view source_;
    Work& work_;
    // Blocks nested deeper than kMaxDepth are only counted, so that what a
    // statement looks up in the enclosing blocks stays bounded.
    std::vector<Frame> frames_;
    // Blocks opened past kMaxDepth and not yet closed.
    size_t untracked_ = 0;
    Gemfile out_;
};

}  // namespace

Gemfile read_gemfile(std::string_view text, Work& work) {
    // The tokens live in this local vector; Reader keeps pointers to them only while run lasts.
    std::vector<Token> tokens = Lexer(text, work).run();
    return Reader(text, work).run(tokens);
}

std::string_view without_patch_level(std::string_view version) {
    // Everything before the first 'p', e.g. "3.2.2p53" gives "3.2.2"; a version without one is
    // returned unchanged.
    size_t p = version.find('p');
    return p == std::string_view::npos ? version : version.substr(0, p);
}

GemfileLock read_gemfile_lock(std::string_view text, Work& work) {
    // An unindented line names the section; indented lines are read by the section they fall in,
    // and the section's name and the specs flag reset at each new one.
    GemfileLock lock;
    std::string_view section;
    bool in_specs = false;
    for (std::string_view line : text::split_lines(text)) {
        work.tick();
        if (line.empty()) continue;
        if (line[0] != ' ') {
            section = text::trim(line);
            in_specs = false;
            continue;
        }
        std::string_view body = text::trim(line);
        size_t indent = line.find_first_not_of(' ');
        if (section == "BUNDLED WITH") {
            // With several lines the last one wins.
            if (!body.empty()) lock.bundled_with = std::string(body);
        } else if (section == "RUBY VERSION") {
            // "ruby 3.2.2p53" gives "3.2.2p53", patch level kept.
            if (body.starts_with("ruby ")) lock.ruby_version = std::string(text::trim(body.substr(5)));
        } else if (section == "PLATFORMS") {
            lock.platforms.emplace_back(body);
        } else if (section == "GEM" || section == "GIT" || section == "PATH") {
            // Inside GEM, GIT and PATH, only the lines indented four spaces below specs: are
            // entries; another two-space line such as remote: ends them, and deeper lines, a
            // spec's own dependencies, are ignored.
            if (indent == 2 && body == "specs:") {
                in_specs = true;
            } else if (indent == 2) {
                in_specs = false;
            } else if (in_specs && indent == 4) {
                // "name (version)" or "name (version-platform)"
                size_t open = body.find(" (");
                if (open == std::string_view::npos || !body.ends_with(')')) continue;
                // The version is what lies between " (" and the final ")", e.g. "nokogiri
                // (1.16.0-x86_64-linux)" gives "1.16.0-x86_64-linux", platform included.
                std::string_view version = body.substr(open + 2, body.size() - open - 3);
                lock.specs.emplace(std::string(body.substr(0, open)), std::string(version));
            }
        }
    }
    return lock;
}

}  // namespace tolvane::ruby
