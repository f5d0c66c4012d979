/*
 * Reads a Dockerfile the way the builder would, as far as that can be told without running it.
 * Reader honours an escape directive, joins continued lines into logical instructions, skips
 * comments and here-document bodies, and dispatches each instruction by its lowercased name. FROM
 * opens a stage; ENV, ARG, WORKDIR, EXPOSE, CMD, ENTRYPOINT, COPY and ADD fill the newest one,
 * with Lexer expanding variables from the current Scope. built_stage, start_command,
 * official_image_pin and context_path then read the result, the last tracing a container path back
 * through copies to the build context.
 */
#include "ecosystems/deploy/dockerfile.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "support/json/json.h"
#include "support/path/path.h"
#include "support/text/ascii.h"
#include "support/text/lines.h"
#include "support/work/work.h"

namespace tolvane::deploy {
namespace {

// Only space and tab separate words; trim drops a carriage return at line ends.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_left(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    s = trim_left(s);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// Digits may follow a name's first character but never start it, so "$1" is no variable.
bool is_name_char(char c) { return is_name_start(c) || text::is_ascii_digit(c); }

// Where a variable is looked up: the stage's environment, then its build
// arguments (an ENV wins over an ARG of the same name).
struct Scope {
    const Vars* env = nullptr;
    const Vars* args = nullptr;
    // Nothing when undeclared; else the declared value, which may be unknown.
    const std::optional<std::string>* find(std::string_view name) const {
        for (const Vars* vars : {env, args}) {
            if (!vars) continue;
            if (auto it = vars->find(name); it != vars->end()) return &it->second;
        }
        return nullptr;
    }
};

// The builder's word rules: quotes, the escape character, and "$"
// substitution outside single quotes. Every function answers false when
// the result cannot be told: an unterminated quote, a variable without a
// written value, a form of substitution we do not follow, or a value
// past `kMaxValueBytes`.
class Lexer {
public:
    Lexer(char escape, Scope scope) : escape_(escape), scope_(scope) {}

    // Reads the whole text as one word: blanks are kept, not split on.
    bool word(std::string_view text, std::string& out) const { return run(text, false, out, nullptr, 0); }
    bool words(std::string_view text, std::vector<std::string>& out) const {
        std::string scratch;
        // `scratch` holds the word being built; each finished word moves into `out`.
        return run(text, true, scratch, &out, 0);
    }

private:
    // Bounds how deeply defaults such as ${A:-${B:-x}} may nest.
    static constexpr int kMaxNesting = 16;

    bool run(std::string_view text, bool split, std::string& word, std::vector<std::string>* out, int nesting) const {
        // in_word lets a pair of empty quotes still produce an empty word when splitting.
        bool in_word = false;
        auto end_word = [&] {
            if (split && in_word) out->push_back(std::move(word));
            if (split) word.clear();
            in_word = false;
        };
        for (size_t i = 0; i < text.size();) {
            // The limit is checked before each character and once at the end, so an over-long
            // value fails instead of growing.
            if (word.size() > kMaxValueBytes) return false;
            char c = text[i];
            if (split && is_blank(c)) {
                end_word();
                ++i;
                continue;
            }
            in_word = true;
            if (c == escape_) {
                // The escape takes the next character literally; an escape at the very end of the
                // text is kept as itself.
                if (i + 1 < text.size()) ++i;
                word += text[i++];
            } else if (c == '\'') {
                // Single quotes keep everything literally, "$" included; a missing close quote
                // makes the word unknown.
                size_t close = text.find('\'', i + 1);
                if (close == std::string_view::npos) return false;
                word.append(text.substr(i + 1, close - i - 1));
                i = close + 1;
            } else if (c == '"') {
                for (++i;; ) {
                    if (i >= text.size()) return false;
                    char d = text[i];
                    if (d == '"') {
                        ++i;
                        break;
                    }
                    // Inside double quotes the escape works only before a quote, "$" or itself;
                    // before any other character both characters are kept.
                    if (d == escape_ && i + 1 < text.size() &&
                        (text[i + 1] == '"' || text[i + 1] == '$' || text[i + 1] == escape_)) {
                        word += text[i + 1];
                        i += 2;
                    } else if (d == '$') {
                        if (!dollar(text, i, word, nesting)) return false;
                    } else {
                        word += d;
                        ++i;
                    }
                }
            } else if (c == '$') {
                if (!dollar(text, i, word, nesting)) return false;
            } else {
                word += c;
                ++i;
            }
        }
        end_word();
        return word.size() <= kMaxValueBytes;
    }

    // `i` is at a "$": appends its value and moves past it.
    bool dollar(std::string_view text, size_t& i, std::string& word, int nesting) const {
        // The close brace is found by counting "${" openings, so ${A:-${B}} ends at its last brace
        // with "A:-${B}" inside.
        if (i + 1 < text.size() && text[i + 1] == '{') {
            size_t j = i + 2;
            for (int depth = 1; j < text.size(); ++j) {
                if (text[j] == '{' && text[j - 1] == '$') ++depth;
                if (text[j] == '}' && --depth == 0) break;
            }
            if (j >= text.size()) return false;
            std::string_view inner = text.substr(i + 2, j - i - 2);
            i = j + 1;
            size_t n = 0;
            while (n < inner.size() && is_name_char(inner[n])) ++n;
            // A brace form without a leading name, such as ${} or ${:-x}, cannot be told.
            if (n == 0) return false;
            return braced(inner.substr(0, n), inner.substr(n), word, nesting);
        }
        if (i + 1 < text.size() && is_name_start(text[i + 1])) {
            size_t j = i + 1;
            while (j < text.size() && is_name_char(text[j])) ++j;
            const std::optional<std::string>* value = scope_.find(text.substr(i + 1, j - i - 1));
            i = j;
            // An undeclared variable, or one whose value is unknown, leaves the word unknown.
            if (!value || !*value) return false;
            word += **value;
            return true;
        }
        // A "$" before neither a name nor a brace is literal: "$$" and "$1" stay as written.
        word += '$';
        ++i;
        return true;
    }

    // ${name}, ${name:-word}, ${name-word}, ${name:+word}, ${name+word}.
    bool braced(std::string_view name, std::string_view rest, std::string& word, int nesting) const {
        const std::optional<std::string>* value = scope_.find(name);
        if (rest.empty()) {
            if (!value || !*value) return false;
            word += **value;
            return true;
        }
        bool colon = rest.starts_with(':');
        if (colon) rest.remove_prefix(1);
        // Only the "-" and "+" forms are followed; any other operator, or nesting past the limit,
        // fails.
        if (rest.empty() || (rest[0] != '-' && rest[0] != '+') || nesting >= kMaxNesting) return false;
        bool use_default = rest[0] == '-';
        std::string_view alternative = rest.substr(1);
        // A declared variable of unknown value cannot decide either form.
        if (value && !*value) return false;
        // With the colon an empty value counts as unset. Example: A set to "" makes ${A:-x} give
        // "x" but ${A-x} give ""; ${A:+y} gives "" and ${A+y} gives "y".
        bool set = value != nullptr && (!colon || !(*value)->empty());
        if (use_default && set) {
            word += **value;
            return true;
        }
        if (!use_default && !set) return true;
        // The alternative is itself lexed one level deeper, so it may hold quotes and further
        // substitutions.
        return run(alternative, false, word, nullptr, nesting + 1);
    }

    char escape_;
    Scope scope_;
};

// Splits at blanks outside quotes, keeping quotes and escapes in the words:
// the shape the builder looks at for here-documents and assignments. Stops
// after `most` words.
std::vector<std::string_view> raw_words(std::string_view text, char escape, size_t most = SIZE_MAX) {
    std::vector<std::string_view> out;
    size_t start = std::string_view::npos;
    char quote = 0;
    // Quotes and escapes only keep blanks from splitting; an unclosed quote runs to the end of the
    // text as one word. `most` is checked only when a blank ends a word.
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            // Inside double quotes the escape skips the next character; inside single quotes it
            // has no effect.
            if (c == quote) quote = 0;
            else if (c == escape && quote == '"') ++i;
            continue;
        }
        if (is_blank(c)) {
            if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
            if (out.size() == most) return out;
            continue;
        }
        if (start == std::string_view::npos) start = i;
        if (c == '\'' || c == '"') quote = c;
        else if (c == escape) ++i;
    }
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

// An exec form: a JSON array of strings.
std::optional<std::vector<std::string>> json_words(std::string_view args) {
    if (!args.starts_with('[')) return std::nullopt;
    json::Parsed parsed = json::parse(args, 2);
    // Anything but an array made wholly of strings is no exec form and is read as shell form.
    if (!parsed.value || !parsed.value->is_array()) return std::nullopt;
    std::vector<std::string> words;
    for (const json::Value& item : parsed.value->items) {
        if (!item.is_string()) return std::nullopt;
        words.push_back(item.text);
    }
    return words;
}

std::optional<Command> read_command(std::string_view args) {
    // An exec form keeps its words and a joined text; a shell form keeps only its text; empty
    // arguments give no command.
    if (std::optional<std::vector<std::string>> words = json_words(args)) return Command{join_words(*words), std::move(words)};
    if (args.empty()) return std::nullopt;
    return Command{std::string(args), std::nullopt};
}

// A here-document's delimiter in a word such as <<EOF, <<-"EOF".
struct Heredoc {
    std::string delimiter;
    bool strip_tabs = false;
};

std::optional<Heredoc> heredoc_of(std::string_view word) {
    // "<<<" is a here-string and opens no body. Example: <<-"EOF" gives delimiter EOF, with
    // leading tabs stripped from body lines.
    if (!word.starts_with("<<") || word.starts_with("<<<")) return std::nullopt;
    word.remove_prefix(2);
    Heredoc h;
    if (word.starts_with('-')) {
        h.strip_tabs = true;
        word.remove_prefix(1);
    }
    // Quotes are dropped only when the same quote closes the word.
    if (word.size() >= 2 && (word.front() == '"' || word.front() == '\'') && word.back() == word.front())
        word = word.substr(1, word.size() - 2);
    if (word.empty()) return std::nullopt;
    h.delimiter = std::string(word);
    return h;
}

// A container path made absolute against the working directory, in the
// repository path form; nothing when either cannot be told.
std::optional<std::string> container_path(const std::optional<std::string>& workdir, std::string_view path) {
    // An absolute path loses its leading slash to match repository paths: with a working directory
    // of "app", "src" gives "app/src" and "/srv" gives "srv".
    if (path.starts_with('/')) return normalize_path(path.substr(1)).path;
    // A relative path against an unknown working directory cannot be placed.
    if (!workdir) return std::nullopt;
    return normalize_path(join_path(*workdir, path)).path;
}

// A port word of EXPOSE: "8000", "8000/tcp". Ranges are not ports.
std::optional<uint16_t> exposed_port(std::string_view word) { return port_of(word.substr(0, word.find('/'))); }

// "--name=value" words before an instruction's arguments.
std::vector<std::pair<std::string, std::string>> take_flags(std::string_view& args, char escape) {
    std::vector<std::pair<std::string, std::string>> flags;
    // Each "--" word becomes a lowercased name and the text after its first "=" (empty without
    // one), so "--FROM=builder" gives ("from", "builder"). The flag is cut from `args`, which the
    // caller sees shortened.
    for (;;) {
        args = trim_left(args);
        if (!args.starts_with("--")) return flags;
        std::string_view flag = raw_words(args, escape, 1).front();
        size_t eq = flag.find('=');
        flags.emplace_back(text::ascii_lower(flag.substr(2, eq == std::string_view::npos ? flag.size() : eq - 2)),
                           eq == std::string_view::npos ? std::string() : std::string(flag.substr(eq + 1)));
        args.remove_prefix(static_cast<size_t>(flag.data() + flag.size() - args.data()));
    }
}

class Reader {
public:
    Reader(std::string_view text, Work& work) : lines_(text::split_lines(text)), work_(work) {}

    Dockerfile read() {
        read_directives();
        while (at_ < lines_.size()) {
            work_.tick();
            std::string_view first = trim_left(lines_[at_]);
            // The recorded line is the 1-based number of the instruction's first physical line.
            uint32_t line = static_cast<uint32_t>(++at_);
            if (first.empty() || first.front() == '#' || trim(first).empty()) continue;
            std::string logical;
            bool more = take_part(first, logical);
            // Blank and comment lines inside a continued instruction are skipped without ending
            // it.
            while (more && at_ < lines_.size()) {
                work_.tick();
                std::string_view next = lines_[at_++];
                std::string_view bare = trim(next);
                if (bare.empty() || bare.front() == '#') continue;
                more = take_part(next, logical);
            }
            instruction(trim(logical), line);
        }
        return std::move(file_);
    }

private:
    // Parser directives: "# name=value" lines before anything else.
    void read_directives() {
        if (!lines_.empty() && lines_[0].starts_with("\xEF\xBB\xBF")) lines_[0].remove_prefix(3);
        for (; at_ < lines_.size(); ++at_) {
            std::string_view line = trim(lines_[at_]);
            // Directives end at the first line that is not a comment, or at a comment not of the
            // form name=value; `at_` is left there for read.
            if (!line.starts_with('#')) return;
            line = trim_left(line.substr(1));
            size_t n = 0;
            while (n < line.size() && is_name_char(line[n])) ++n;
            std::string_view rest = trim_left(line.substr(n));
            if (n == 0 || !rest.starts_with('=')) return;
            std::string_view value = trim(rest.substr(1));
            // Only the escape directive is honoured, and only with a backslash or a backtick.
            if (text::ascii_lower(line.substr(0, n)) == "escape" && (value == "\\" || value == "`"))
                escape_ = value.front();
        }
    }

    // Appends one physical line to the logical one; true when it continues.
    bool take_part(std::string_view line, std::string& logical) {
        std::string_view body = line;
        while (!body.empty() && (is_blank(body.back()) || body.back() == '\r')) body.remove_suffix(1);
        // Trailing blanks and carriage returns are ignored when looking for the escape, so an
        // escape followed by spaces still continues the line.
        if (!body.empty() && body.back() == escape_) {
            body.remove_suffix(1);
            // A continued part loses its escape and joins the next with nothing between them.
            logical.append(body);
            return true;
        }
        // The final part is appended untrimmed; read trims the whole logical line before
        // dispatching it.
        logical.append(line);
        return false;
    }

    // Skips the bodies of the here-documents a RUN, COPY or ADD line opens.
    void skip_heredocs(std::string_view args) {
        // Bodies are consumed in the order their openers appear on the line; a body never closed
        // consumes the rest of the file.
        for (std::string_view word : raw_words(args, escape_)) {
            std::optional<Heredoc> h = heredoc_of(word);
            if (!h) continue;
            while (at_ < lines_.size()) {
                work_.tick();
                std::string_view body = lines_[at_++];
                // With <<- leading tabs are removed before comparing; a line of only tabs becomes
                // empty.
                if (h->strip_tabs) body = body.substr(std::min(body.size(), body.find_first_not_of('\t')));
                if (body == h->delimiter) break;
            }
        }
    }

    Scope scope() const {
        // Before the first FROM only global ARGs are visible; in a stage, its ENV and its own
        // ARGs, so a global ARG reaches a stage only through a valueless ARG there.
        if (file_.stages.empty()) return Scope{nullptr, &global_args_};
        return Scope{&file_.stages.back().env, &stage_args_};
    }

    void instruction(std::string_view logical, uint32_t line) {
        size_t space = 0;
        while (space < logical.size() && !is_blank(logical[space])) ++space;
        std::string name = text::ascii_lower(logical.substr(0, space));
        std::string_view args = trim(logical.substr(space));
        // Exec-form lines open no here-documents. Bodies are skipped even for instructions ignored
        // below, so their lines are never read as instructions.
        bool exec_form = json_words(args).has_value();
        if ((name == "run" || name == "copy" || name == "add") && !exec_form) skip_heredocs(args);
        if (name == "from") return from(args, line);
        if (name == "arg") return arg(args);
        // Other instructions need a stage, and none is recorded once the stage limit has truncated
        // the file.
        if (file_.stages.empty() || file_.truncated) return;
        Stage& stage = file_.stages.back();
        if (name == "env") env(stage, args);
        else if (name == "workdir") workdir(stage, args);
        else if (name == "expose") expose(stage, args);
        else if (name == "cmd") {
            stage.cmd = read_command(args);
            // Marks CMD as set in this stage, so a later ENTRYPOINT here keeps it.
            cmd_here_ = true;
        } else if (name == "entrypoint") {
            stage.entrypoint = read_command(args);
            // A new ENTRYPOINT drops the CMD the base stage set.
            if (!cmd_here_) stage.cmd.reset();
        } else if (name == "copy" || name == "add") {
            copy(stage, args, name == "add");
        }
    }

    void from(std::string_view args, uint32_t line) {
        // Past kMaxStages the file is marked truncated, and every later instruction is ignored
        // apart from here-document skipping.
        if (file_.stages.size() >= kMaxStages) {
            file_.truncated = true;
            return;
        }
        take_flags(args, escape_);
        std::vector<std::string> words;
        Lexer lexer(escape_, Scope{nullptr, &global_args_});
        // Image words are expanded with global ARGs only; when that fails the raw words stand and
        // image_known is false.
        bool known = lexer.words(args, words);
        if (!known) {
            words.clear();
            for (std::string_view w : raw_words(args, escape_)) words.emplace_back(w);
        }
        if (words.empty()) return;
        // "AS name" is lowercased: FROM python:3.12 AS Build names the stage "build".
        std::string name = words.size() >= 3 && text::ascii_lower(words[1]) == "as" ? text::ascii_lower(words[2]) : "";
        std::string image_name = text::ascii_lower(words[0]);
        // The image is compared with earlier stage names, lowercased on both sides.
        auto earlier = std::find_if(file_.stages.begin(), file_.stages.end(),
                                    [&](const Stage& s) { return !s.name.empty() && s.name == image_name; });
        // A stage built on an earlier one starts with all it set.
        Stage stage;
        if (earlier != file_.stages.end()) {
            stage = *earlier;
            stage.base = static_cast<size_t>(earlier - file_.stages.begin());
            // Copying the base stage's entries is charged to the work budget.
            work_.tick(stage.env.size() + stage.copies.size());
        }
        stage.name = std::move(name);
        stage.image = words[0];
        stage.image_known = known;
        stage.line = line;
        file_.stages.push_back(std::move(stage));
        // Each FROM starts with no stage ARGs and no CMD of its own.
        stage_args_.clear();
        cmd_here_ = false;
    }

    void arg(std::string_view args) {
        bool global = file_.stages.empty();
        if (file_.truncated) return;
        // Values are written into the map the scope reads, so ARG A=1 B=$A gives B the value 1.
        Vars& into = global ? global_args_ : stage_args_;
        Lexer lexer(escape_, scope());
        for (std::string_view word : raw_words(args, escape_)) {
            // At kMaxStageEntries the rest of the line is dropped, even names already declared.
            if (into.size() >= kMaxStageEntries) return;
            size_t eq = word.find('=');
            std::string name(word.substr(0, eq));
            std::optional<std::string> value;
            if (eq != std::string_view::npos) {
                std::string v;
                // A value that cannot be expanded is recorded as declared but unknown.
                if (lexer.word(word.substr(eq + 1), v)) value = std::move(v);
            } else if (!global) {
                // A stage's ARG without a value takes the global one.
                if (auto it = global_args_.find(name); it != global_args_.end()) value = it->second;
            }
            into[name] = std::move(value);
        }
    }

    void env(Stage& stage, std::string_view args) {
        Lexer lexer(escape_, scope());
        std::vector<std::string_view> words = raw_words(args, escape_);
        if (words.empty()) return;
        std::vector<std::pair<std::string, std::optional<std::string>>> set;
        // A first word without "=" selects the legacy form, where the rest of the line, blanks
        // included, is one value.
        if (words[0].find('=') == std::string_view::npos) {
            // The older form: ENV NAME the rest of the line.
            std::string value;
            std::string_view rest = trim(args.substr(static_cast<size_t>(words[0].data() + words[0].size() - args.data())));
            set.emplace_back(std::string(words[0]), lexer.word(rest, value) ? std::optional(value) : std::nullopt);
        } else {
            for (std::string_view word : words) {
                size_t eq = word.find('=');
                // Words without "=", or with an empty name, are skipped.
                if (eq == std::string_view::npos || eq == 0) continue;
                std::string value;
                set.emplace_back(std::string(word.substr(0, eq)),
                                 lexer.word(word.substr(eq + 1), value) ? std::optional(value) : std::nullopt);
            }
        }
        // Every value of one ENV sees the variables as they were before it.
        for (auto& [name, value] : set) {
            // At the limit new names are dropped but existing ones still change.
            if (stage.env.size() >= kMaxStageEntries && !stage.env.contains(name)) continue;
            stage.env[name] = std::move(value);
        }
    }

    void workdir(Stage& stage, std::string_view args) {
        std::string path;
        // An unknown or empty path makes the working directory unknown, and with it every later
        // relative WORKDIR and COPY destination.
        if (!Lexer(escape_, scope()).word(args, path) || path.empty()) {
            stage.workdir.reset();
            return;
        }
        // A relative path builds on the previous one: WORKDIR /app then WORKDIR src gives
        // "app/src".
        stage.workdir = container_path(stage.workdir, path);
    }

    void expose(Stage& stage, std::string_view args) {
        std::vector<std::string> words;
        // One unexpandable word drops the whole instruction.
        if (!Lexer(escape_, scope()).words(args, words)) return;
        for (const std::string& w : words) {
            std::optional<uint16_t> port = exposed_port(w);
            if (port && stage.ports.size() < kMaxStageEntries) stage.ports.push_back(*port);
        }
        settle_ports(stage.ports);
    }

    void copy(Stage& stage, std::string_view args, bool add) {
        if (stage.copies.size() >= kMaxStageEntries) return;
        Copy c;
        // A --from naming an earlier stage by number or by name points at it, the last same-named
        // stage winning; anything else, such as an image, counts as copied from elsewhere. In the
        // third stage, --from=0 gives stage 0 and --from=2 comes from elsewhere.
        for (const auto& [flag, value] : take_flags(args, escape_)) {
            if (flag != "from") continue;
            std::string from = text::ascii_lower(value);
            size_t index = 0;
            auto [end, ec] = std::from_chars(from.data(), from.data() + from.size(), index);
            size_t current = file_.stages.size() - 1;
            if (ec == std::errc() && end == from.data() + from.size() && index < current) {
                c.from_stage = index;
            } else {
                for (size_t i = 0; i < current; ++i)
                    if (file_.stages[i].name == from) c.from_stage = i;
            }
            c.from_elsewhere = !c.from_stage;
        }
        std::vector<std::string> words;
        // Exec-form words are taken as written, without substitution; shell-form words that cannot
        // be expanded drop the copy.
        if (std::optional<std::vector<std::string>> exec = json_words(args)) {
            words = std::move(*exec);
        } else if (!Lexer(escape_, scope()).words(args, words)) {
            return;
        }
        // At least one source and a destination are needed.
        if (words.size() < 2) return;
        std::optional<std::string> destination = container_path(stage.workdir, words.back());
        if (!destination) return;
        c.destination = std::move(*destination);
        // A destination that is the working directory exists as one, so a
        // file lands in it ("COPY requirements.txt .").
        c.into_directory = words.back().ends_with('/') || words.size() > 2 || c.destination == stage.workdir;
        for (size_t i = 0; i + 1 < words.size(); ++i) {
            std::string_view source = words[i];
            if (source.starts_with("<<")) continue;
            // ADD from a URL or a git address brings content from outside the context.
            if (add && (source.find("://") != std::string_view::npos || source.starts_with("git@"))) {
                c.from_elsewhere = true;
                continue;
            }
            while (source.starts_with('/')) source.remove_prefix(1);
            // Sources are read against the context root, so leading slashes are dropped and any
            // source climbing above it is left out.
            NormalPath normal = normalize_path(source);
            if (normal.climbs) continue;
            c.sources.push_back(std::move(normal.path));
        }
        // A copy with no usable source is not recorded.
        if (!c.sources.empty()) stage.copies.push_back(std::move(c));
    }

    // Views into the text given to the constructor, which must outlive the Reader.
    std::vector<std::string_view> lines_;
    Work& work_;
    // Index of the next physical line to read.
    size_t at_ = 0;
    char escape_ = '\\';
    Dockerfile file_;
    Vars global_args_;
    Vars stage_args_;
    // Whether the current stage has its own CMD.
    bool cmd_here_ = false;
};

}  // namespace

Dockerfile parse_dockerfile(std::string_view text, Work& work) {
    return Reader(text, work).read();
}

const Stage* built_stage(const Dockerfile& file, std::string_view target) {
    if (file.stages.empty()) return nullptr;
    // Without a target the last stage is built; a truncated file's last read stage is not its
    // last, so nothing is returned.
    if (target.empty()) return file.truncated ? nullptr : &file.stages.back();
    // Stage names are stored lowercased, so the target is compared lowercased.
    std::string name = text::ascii_lower(target);
    for (const Stage& stage : file.stages)
        if (stage.name == name) return &stage;
    return nullptr;
}

std::optional<Command> start_command(const Stage& stage) {
    const std::optional<Command>& entry = stage.entrypoint;
    const std::optional<Command>& cmd = stage.cmd;
    // An ENTRYPOINT with empty text counts as none, and CMD alone decides.
    if (entry && !entry->text.empty()) {
        // A shell-form ENTRYPOINT ignores CMD.
        if (!entry->argv) return entry;
        std::vector<std::string> words = *entry->argv;
        // Exec CMD words follow the ENTRYPOINT's; a shell CMD follows as /bin/sh -c text, so
        // ENTRYPOINT ["python"] with CMD app.py gives python /bin/sh -c app.py.
        if (cmd && cmd->argv) words.insert(words.end(), cmd->argv->begin(), cmd->argv->end());
        else if (cmd && !cmd->text.empty()) words.insert(words.end(), {"/bin/sh", "-c", cmd->text});
        return Command{join_words(words), std::move(words)};
    }
    if (cmd && !cmd->text.empty()) return cmd;
    return std::nullopt;
}

std::optional<ImagePin> official_image_pin(std::string_view image) {
    // A digest is dropped first; a colon followed by a slash belongs to a registry port, not a
    // tag.
    image = image.substr(0, image.find('@'));
    size_t colon = image.rfind(':');
    if (colon == std::string_view::npos || image.find('/', colon) != std::string_view::npos) return std::nullopt;
    std::string_view name = image.substr(0, colon);
    std::string_view tag = image.substr(colon + 1);
    // Docker Hub by any of its names (Rails' Dockerfiles write
    // registry.docker.com).
    for (std::string_view prefix : {"docker.io/library/", "docker.io/", "index.docker.io/library/", "index.docker.io/",
                                    "registry-1.docker.io/library/", "registry-1.docker.io/",
                                    "registry.docker.com/library/", "registry.docker.com/", "library/"}) {
        // Only the first matching prefix is removed.
        if (name.starts_with(prefix)) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kOfficial{
        {{"python", "python"}, {"node", "node"}, {"golang", "go"}, {"ruby", "ruby"}, {"php", "php"}}};
    auto it = std::find_if(kOfficial.begin(), kOfficial.end(), [&](const auto& o) { return o.first == name; });
    // Only a tag starting with a digit pins a version, cut at its first "-":
    // docker.io/library/python:3.12-slim gives python 3.12, golang:1.22-alpine gives go 1.22, and
    // python:latest gives nothing.
    if (it == kOfficial.end() || tag.empty() || !text::is_ascii_digit(tag.front())) return std::nullopt;
    return ImagePin{std::string(it->second), std::string(tag.substr(0, tag.find('-')))};
}

namespace {

// A directory that no copy puts in place but that copies fill: the context
// directory its entries come from, when they come from one by the same
// names ("COPY ./backend/app /app/backend/app" fills /app/backend from
// backend/).
std::optional<std::string> filled_from(const std::vector<Copy>& copies, std::string_view path,
                                       const std::function<Entry(std::string_view)>& entry) {
    // Newest copies come first; copies from another stage or from outside the context cannot fill
    // it.
    for (auto c = copies.rbegin(); c != copies.rend(); ++c) {
        if (c->from_elsewhere || c->from_stage) continue;
        for (const std::string& source : c->sources) {
            std::string target = c->into_directory ? join_path(c->destination, file_name(source)) : c->destination;
            // Only a target strictly below `path` can fill it.
            if (target == path || !is_within(target, path)) continue;
            std::string_view below = relative_to(target, path);
            std::string_view s = source;
            // A source named exactly like the part below comes from the context root, given as an
            // empty path.
            if (s == below) return std::string();
            // Otherwise the source must end with that part after a slash, and what precedes it
            // must be a context directory: COPY src/web /srv/web fills srv from src.
            if (!s.ends_with(below) || s[s.size() - below.size() - 1] != '/') continue;
            std::string dir(s.substr(0, s.size() - below.size() - 1));
            if (entry(dir) == Entry::Directory) return dir;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> context_path(const Dockerfile& file, size_t stage, std::string_view container_path,
                                        const std::function<Entry(std::string_view)>& entry) {
    // `path` is the container path in the stage being searched; each hop to an earlier stage
    // replaces it with that stage's path.
    std::string path(container_path);
    // Each step moves to an earlier stage, so this ends.
    for (;;) {
        if (stage >= file.stages.size()) return std::nullopt;
        const std::vector<Copy>& copies = file.stages[stage].copies;
        const Copy* found = nullptr;
        std::string mapped;
        // Copies are tried newest first, so the last write to a path decides.
        for (auto c = copies.rbegin(); c != copies.rend() && !found; ++c) {
            if (c->from_elsewhere) continue;
            for (const std::string& source : c->sources) {
                // A directory's contents land at the destination; a file
                // lands in it, or becomes it. What another stage holds may
                // be either, and is not known to us.
                Entry kind = c->from_stage ? Entry::Missing : entry(source);
                bool maybe_file = c->from_stage || kind == Entry::File;
                bool maybe_dir = c->from_stage || kind == Entry::Directory;
                std::string as_file = c->into_directory ? join_path(c->destination, file_name(source)) : c->destination;
                // Placement as a file is tried before placement inside a directory destination.
                if (maybe_file && path == as_file) {
                    mapped = source;
                } else if (maybe_dir && is_within(path, c->destination)) {
                    mapped = join_path(source, relative_to(path, c->destination));
                    // A context directory mapping counts only when the mapped path exists there;
                    // otherwise the search goes on.
                    if (!c->from_stage && entry(mapped) == Entry::Missing) continue;
                } else {
                    continue;
                }
                found = &*c;
                break;
            }
        }
        // When no copy covers the path, a directory filled by copies may still come from the
        // context.
        if (!found) return filled_from(copies, path, entry);
        if (!found->from_stage) return mapped;
        if (*found->from_stage >= stage) return std::nullopt;
        // Example: in stage 1, COPY --from=0 /build/dist /srv maps srv/index.html to
        // build/dist/index.html, and the loop then searches stage 0 for that path.
        stage = *found->from_stage;
        path = std::move(mapped);
    }
}

}  // namespace tolvane::deploy
