#include "ecosystems/python/manifest/requirement_lines.h"

#include <optional>

#include "support/unicode/unicode.h"

namespace tolvane::python {

namespace {

// The length of the line break at `i`, 0 when there is none: str.splitlines'
// breaks, which are more than "\n".
size_t break_at(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    if (c == '\n' || c == '\v' || c == '\f' || c == 0x1c || c == 0x1d || c == 0x1e) return 1;
    std::string_view rest = s.substr(i);
    if (rest.starts_with("\xc2\x85")) return 2;
    if (rest.starts_with("\xe2\x80\xa8") || rest.starts_with("\xe2\x80\xa9")) return 3;
    return 0;
}

std::vector<std::string_view> python_lines(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i < s.size();) {
        size_t n = break_at(s, i);
        if (n == 0) {
            ++i;
            continue;
        }
        out.push_back(s.substr(start, i - start));
        i += n;
        start = i;
    }
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

// The code point starting at `i` and its length; an ill-formed byte stands
// for itself, so it is never white space.
std::pair<char32_t, size_t> code_point(std::string_view s, size_t i) {
    uint32_t cp = 0;
    size_t n = unicode::decode_utf8(s, i, cp);
    if (n == 0) return {0xfffd, 1};
    return {cp, n};
}

// Python's \s, which includes the information separators.
bool is_space(char32_t c) { return unicode::is_white_space(c) || (c >= 0x1c && c <= 0x1f); }

// Where the comment of `line` starts: a "#" at the start or after white
// space, with that white space; npos when there is none.
size_t comment_start(std::string_view line) {
    size_t space_run = std::string_view::npos;
    for (size_t i = 0; i < line.size();) {
        auto [c, n] = code_point(line, i);
        if (c == '#' && (i == 0 || space_run != std::string_view::npos)) return i == 0 ? 0 : space_run;
        if (is_space(c)) {
            if (space_run == std::string_view::npos) space_run = i;
        } else {
            space_run = std::string_view::npos;
        }
        i += n;
    }
    return std::string_view::npos;
}

// A comment that starts the line, after white space only.
bool is_comment_line(std::string_view line) {
    size_t at = comment_start(line);
    if (at == std::string_view::npos) return false;
    for (size_t i = 0; i < at;) {
        auto [c, n] = code_point(line, i);
        if (!is_space(c)) return false;
        i += n;
    }
    return true;
}

std::string_view strip(std::string_view s) {
    size_t b = 0;
    while (b < s.size()) {
        auto [c, n] = code_point(s, b);
        if (!is_space(c)) break;
        b += n;
    }
    size_t e = s.size();
    while (e > b) {
        size_t start = e - 1;
        while (start > b && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
        if (!is_space(code_point(s, start).first)) break;
        e = start;
    }
    return s.substr(b, e - b);
}

// shlex.split in POSIX mode; nothing on an unclosed quote or a trailing
// backslash, which pip refuses.
std::optional<std::vector<std::string>> shell_words(std::string_view s) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\\') {
            if (++i == s.size()) return std::nullopt;
            word += s[i];
        } else if (c == '\'') {
            size_t end = s.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            word.append(s.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i == s.size()) return std::nullopt;
                if (s[i] == '"') break;
                if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) ++i;
                word += s[i];
            }
        } else {
            word += c;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

struct PipOption {
    std::string_view name;
    char short_name;
    bool takes_value;
};

// The options pip accepts on a requirement line.
constexpr PipOption kPipOptions[] = {
    {"index-url", 'i', true},       {"pypi-url", 0, true},          {"extra-index-url", 0, true},
    {"no-index", 0, false},         {"constraint", 'c', true},      {"requirement", 'r', true},
    {"editable", 'e', true},        {"find-links", 'f', true},      {"no-binary", 0, true},
    {"only-binary", 0, true},       {"prefer-binary", 0, false},    {"require-hashes", 0, false},
    {"no-require-hashes", 0, false}, {"pre", 0, false},             {"all-releases", 0, true},
    {"only-final", 0, true},        {"trusted-host", 0, true},      {"use-feature", 0, true},
    {"hash", 0, true},              {"config-settings", 'C', true},
};

// A long option by its name or a prefix of only its name, as optparse
// takes them.
const PipOption* long_option(std::string_view name) {
    const PipOption* found = nullptr;
    for (const PipOption& o : kPipOptions) {
        if (o.name == name) return &o;
        if (o.name.starts_with(name)) {
            if (found) return nullptr;
            found = &o;
        }
    }
    return found;
}

const PipOption* short_option(char c) {
    for (const PipOption& o : kPipOptions)
        if (o.short_name == c) return &o;
    return nullptr;
}

// The first values of -r, -c and -e among the words; nothing when optparse
// would refuse them.
struct Options {
    std::optional<std::string> requirement, constraint, editable;
};

std::optional<Options> parse_options(const std::vector<std::string>& words) {
    Options out;
    for (size_t i = 0; i < words.size(); ++i) {
        std::string_view w = words[i];
        if (w == "--") break;
        if (w.size() < 2 || w[0] != '-') continue;  // a stray argument
        const PipOption* option;
        std::optional<std::string> value;
        if (w[1] == '-') {
            size_t eq = w.find('=');
            option = long_option(w.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2));
            if (!option) return std::nullopt;
            if (eq != std::string_view::npos) {
                if (!option->takes_value) return std::nullopt;
                value = std::string(w.substr(eq + 1));
            }
        } else {
            option = short_option(w[1]);
            if (!option) return std::nullopt;
            if (w.size() > 2) value = std::string(w.substr(2));
        }
        if (!option->takes_value) continue;
        if (!value) {
            if (++i == words.size()) return std::nullopt;
            value = words[i];
        }
        std::optional<std::string>* slot = option->name == "requirement" ? &out.requirement
                                           : option->name == "constraint" ? &out.constraint
                                           : option->name == "editable"   ? &out.editable
                                                                          : nullptr;
        if (slot && !*slot) *slot = std::move(value);
    }
    return out;
}

}  // namespace

std::vector<std::string> requirement_lines(std::string_view text) {
    if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
    std::vector<std::string> joined;
    std::string pending;
    bool continuing = false;
    auto finish = [&](std::string line) {
        size_t at = comment_start(line);
        std::string_view kept = strip(std::string_view(line).substr(0, at));
        if (!kept.empty()) joined.emplace_back(kept);
    };
    for (std::string_view line : python_lines(text)) {
        if (!line.ends_with('\\') || is_comment_line(line)) {
            std::string whole = is_comment_line(line) ? " " + std::string(line) : std::string(line);
            if (continuing) {
                pending += whole;
                finish(std::move(pending));
                pending.clear();
                continuing = false;
            } else {
                finish(std::move(whole));
            }
            continue;
        }
        // Backslashes at both ends go, as str.strip("\\") takes them.
        size_t b = line.find_first_not_of('\\');
        size_t e = line.find_last_not_of('\\');
        pending += b == std::string_view::npos ? std::string_view() : line.substr(b, e - b + 1);
        continuing = true;
    }
    if (continuing) finish(std::move(pending));
    return joined;
}

RequirementLine parse_requirement_line(std::string_view line) {
    // Words up to the first that starts with "-" are the requirement; only
    // spaces separate them here.
    size_t options_at = 0;
    while (options_at < line.size() && line[options_at] != '-') {
        size_t space = line.find(' ', options_at);
        if (space == std::string_view::npos) {
            options_at = line.size();
            break;
        }
        options_at = space + 1;
    }
    std::string_view args = line.substr(0, options_at);
    while (!args.empty() && args.back() == ' ') args.remove_suffix(1);
    std::optional<std::vector<std::string>> words = shell_words(line.substr(options_at));
    if (!words) return {};
    std::optional<Options> options = parse_options(*words);
    if (!options) return {};
    using Kind = RequirementLine::Kind;
    // With -e on the line, the words are what pip installs as editable.
    if (!args.empty()) return {options->editable ? Kind::Editable : Kind::Requirement, std::string(args)};
    if (options->editable) return {Kind::Editable, std::move(*options->editable)};
    if (options->requirement) return {Kind::Include, std::move(*options->requirement)};
    if (options->constraint) return {Kind::Constraint, std::move(*options->constraint)};
    return {};
}

}  // namespace tolvane::python
