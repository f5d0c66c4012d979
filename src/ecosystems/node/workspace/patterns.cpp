#include "ecosystems/node/workspace/patterns.h"

#include <algorithm>
#include <set>

#include "support/glob/glob.h"
#include "support/json/json.h"
#include "support/text/white_space.h"

namespace tolvane::node {

namespace {

constexpr std::string_view kEmptyGlob = "workspace glob is empty";

void sort_unique(std::vector<std::string>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

TextOrMessage message(std::string_view m) { return TextOrMessage{std::nullopt, std::string(m)}; }
TextOrMessage value(std::string v) { return TextOrMessage{std::move(v), {}}; }

// Quote state shared by comment cutting and one-line list splitting.
struct Quotes {
    bool single = false;
    bool dbl = false;
    bool escaped = false;

    // Feeds one character; true when it is outside both kinds of quotes and
    // is not itself a quote character.
    bool plain(char c) {
        if (escaped) {
            escaped = false;
            return false;
        }
        if (dbl) {
            if (c == '\\')
                escaped = true;
            else if (c == '"')
                dbl = false;
            return false;
        }
        if (single) {
            if (c == '\'') single = false;
            return false;
        }
        if (c == '"') {
            dbl = true;
            return false;
        }
        if (c == '\'') {
            single = true;
            return false;
        }
        return true;
    }
    bool open() const { return single || dbl; }
};

std::string_view cut_comment(std::string_view line) {
    Quotes q;
    for (size_t i = 0; i < line.size(); ++i)
        if (q.plain(line[i]) && line[i] == '#') return line.substr(0, i);
    return line;
}

std::string at_line(size_t line, std::string_view m) {
    return "line " + std::to_string(line) + ": " + std::string(m);
}

// A top-level line that opens a mapping entry: a key, then a colon that ends
// the line or is followed by white space. Only a mapping of such keys makes a
// file pnpm's settings file rather than text we cannot read.
std::optional<std::string_view> mapping_key(std::string_view t) {
    if (t.front() == '-' || t.front() == '[' || t.front() == '{') return std::nullopt;
    Quotes q;
    for (size_t i = 0; i < t.size(); ++i) {
        if (!q.plain(t[i]) || t[i] != ':') continue;
        if (i + 1 < t.size() && t[i + 1] != ' ' && t[i + 1] != '\t') continue;
        std::string_view key = text::trim(t.substr(0, i));
        if (key.empty()) return std::nullopt;
        return key;
    }
    return std::nullopt;
}

std::string_view unquoted(std::string_view key) {
    if (key.size() >= 2 && (key.front() == '"' || key.front() == '\'') && key.back() == key.front())
        return key.substr(1, key.size() - 2);
    return key;
}

void list_item(std::string_view item, size_t line, PnpmWorkspaceYaml& out) {
    TextOrMessage v = parse_yaml_scalar(item);
    if (v.value)
        out.patterns.push_back(std::move(*v.value));
    else
        out.messages.push_back(at_line(line, v.message));
}

// The text between the brackets of a one-line list.
void one_line_list(std::string_view inner, size_t line, PnpmWorkspaceYaml& out) {
    if (text::trim(inner).empty()) return;
    std::vector<std::string_view> pieces;
    Quotes q;
    size_t start = 0;
    for (size_t i = 0; i < inner.size(); ++i)
        if (q.plain(inner[i]) && inner[i] == ',') {
            pieces.push_back(inner.substr(start, i - start));
            start = i + 1;
        }
    pieces.push_back(inner.substr(start));
    if (q.open()) {
        out.messages.push_back(at_line(line, "unterminated quoted scalar"));
        return;
    }
    std::vector<std::string> values;
    for (std::string_view piece : pieces) {
        TextOrMessage v = parse_yaml_scalar(text::trim(piece));
        if (!v.value) {
            out.messages.push_back(at_line(line, v.message));
            return;
        }
        values.push_back(std::move(*v.value));
    }
    for (std::string& v : values) out.patterns.push_back(std::move(v));
}

}  // namespace

PnpmWorkspaceYaml parse_pnpm_workspace_yaml(std::string_view text) {
    PnpmWorkspaceYaml out;
    bool in_list = false;
    bool seen_key = false;
    bool seen_other_key = false;
    size_t line_no = 0;
    size_t pos = 0;
    // A final line feed ends the last line; it does not start another.
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        ++line_no;
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

        std::string_view rest = cut_comment(line);
        std::string_view t = text::trim(rest);
        if (t.empty() || t == "---" || t == "...") continue;
        bool top_level = t.data() == rest.data();

        if (!top_level) {
            if (!in_list) continue;
            if (t.front() == '-')
                list_item(text::trim(t.substr(1)), line_no, out);
            else
                out.messages.push_back(at_line(line_no, "expected a `- <workspace glob>` list item"));
            continue;
        }
        if (in_list) {
            if (t == "-" || t.starts_with("- ")) {
                list_item(text::trim(t.substr(1)), line_no, out);
                continue;
            }
            in_list = false;
        }
        constexpr std::string_view key = "packages:";
        if (!t.starts_with(key)) {
            // "packages :" or a quoted "packages" is the key written in a way
            // this reader does not take, not a setting.
            std::optional<std::string_view> other = mapping_key(t);
            if (other && unquoted(*other) != "packages") seen_other_key = true;
            continue;
        }
        if (seen_key) out.messages.push_back("duplicate `packages` key at line " + std::to_string(line_no));
        seen_key = true;
        std::string_view after = text::trim(t.substr(key.size()));
        if (after.empty()) {
            in_list = true;
        } else if (after == "[]") {
            in_list = false;
        } else if (after.front() == '[' && after.back() == ']') {
            in_list = false;
            one_line_list(after.substr(1, after.size() - 2), line_no, out);
        } else {
            in_list = false;
            out.messages.push_back(at_line(line_no, "only a YAML list is supported after `packages:`"));
        }
    }
    // pnpm keeps its settings in this file too, with or without packages.
    if (!seen_key && !seen_other_key) out.messages.push_back("missing root `packages` key");
    sort_unique(out.patterns);
    return out;
}

TextOrMessage parse_yaml_scalar(std::string_view text) {
    std::string_view t = text::trim(text);
    while (!t.empty() && t.back() == ',') t.remove_suffix(1);
    t = text::trim(t);
    if (t.empty()) return message(kEmptyGlob);
    if (t.front() == '"') {
        // A JSON document is the string and JSON white space around it, which
        // is exactly what may follow the closing quote.
        json::Parsed p = json::parse(t, 1);
        if (!p.value) return message("invalid double-quoted workspace glob: " + p.error);
        if (p.value->text.empty()) return message(kEmptyGlob);
        return value(std::move(p.value->text));
    }
    if (t.front() == '\'') {
        if (t.size() < 2 || t.back() != '\'') return message("unterminated single-quoted workspace glob");
        std::string_view inner = t.substr(1, t.size() - 2);
        std::string v;
        v.reserve(inner.size());
        for (size_t i = 0; i < inner.size(); ++i) {
            v += inner[i];
            if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
        }
        if (v.empty()) return message(kEmptyGlob);
        return value(std::move(v));
    }
    if (t.front() == '[' || t.front() == '{' || t.find('\n') != std::string_view::npos)
        return message("unsupported YAML workspace glob construct");
    return value(std::string(t));
}

TextOrMessage normalize_workspace_pattern(std::string_view pattern) {
    std::string p(text::trim(pattern));
    std::replace(p.begin(), p.end(), '\\', '/');
    size_t b = 0;
    while (p.size() - b > 1 && p.compare(b, 2, "./") == 0) b += 2;
    while (b < p.size() && p[b] == '/') ++b;
    size_t e = p.size();
    while (e > b && p[e - 1] == '/') --e;
    if (e == b) return message("empty pattern");
    p = p.substr(b, e - b);
    constexpr std::string_view manifest = "/package.json";
    if (p.size() > manifest.size() && std::string_view(p).substr(p.size() - manifest.size()) == manifest)
        p.resize(p.size() - manifest.size());
    std::string_view rest = p;
    while (true) {
        size_t slash = rest.find('/');
        if (rest.substr(0, slash) == "..") return message("pattern escapes the workspace root");
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return value(std::move(p));
}

namespace {

enum class Overflow { None, Count, Bytes };

struct Expanded {
    std::vector<std::string> alternatives;
    Overflow overflow = Overflow::None;
    // Bytes of every text made on the way, the measure of the work done.
    size_t work = 0;
};

// Braces taken literally while a text is expanded; neither byte occurs in
// UTF-8, which every pattern is.
constexpr char kLiteralOpen = '\xFE';
constexpr char kLiteralClose = '\xFF';

// The first brace pair that closes, as the JavaScript glob libraries pick
// it: the one opened first among those with a matching close.
std::optional<std::pair<size_t, size_t>> first_pair(std::string_view t) {
    std::vector<size_t> opened;
    std::optional<std::pair<size_t, size_t>> best;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '{') {
            opened.push_back(i);
        } else if (t[i] == '}' && !opened.empty()) {
            size_t o = opened.back();
            opened.pop_back();
            if (!best || o < best->first) best = std::pair{o, i};
        }
    }
    return best;
}

// The alternatives of a brace body: split at the commas outside nested pairs.
std::vector<std::string_view> top_level_parts(std::string_view body) {
    std::vector<std::string_view> parts;
    size_t depth = 0, start = 0;
    for (size_t i = 0; i <= body.size(); ++i) {
        if (i == body.size() || (body[i] == ',' && depth == 0)) {
            parts.push_back(body.substr(start, i - start));
            start = i + 1;
        } else if (body[i] == '{') {
            ++depth;
        } else if (body[i] == '}' && depth > 0) {
            --depth;
        }
    }
    return parts;
}

// Stops as soon as there would be more than `limit` alternatives or the work
// would pass `byte_limit`. Pairs nest ("{a,{b,c}}" gives a, b, c); a pair
// without a comma of its own stays, its inner pairs expanding inside it
// ("x{{a,b}}" gives x{a} and x{b}).
Expanded expand_braces_up_to(std::string_view text, size_t limit, size_t byte_limit) {
    Expanded e;
    std::vector<std::string>& out = e.alternatives;
    // Pending texts, the next one last; each yields at least one alternative,
    // so out plus pending never exceeds the final count.
    std::vector<std::string> pending{std::string(text)};
    e.work = text.size();
    auto charge = [&](size_t size) {
        if (size > byte_limit - std::min(byte_limit, e.work)) {
            // It would have taken all there was, and more.
            e.overflow = Overflow::Bytes;
            e.work = byte_limit;
            return false;
        }
        e.work += size;
        return true;
    };
    while (!pending.empty()) {
        std::string t = std::move(pending.back());
        pending.pop_back();
        std::optional<std::pair<size_t, size_t>> pair = first_pair(t);
        if (!pair) {
            std::replace(t.begin(), t.end(), kLiteralOpen, '{');
            std::replace(t.begin(), t.end(), kLiteralClose, '}');
            out.push_back(std::move(t));
            continue;
        }
        auto [open, close] = *pair;
        std::string_view whole = t;
        std::vector<std::string_view> parts = top_level_parts(whole.substr(open + 1, close - open - 1));
        if (parts.size() == 1) {
            if (!charge(t.size())) break;
            t[open] = kLiteralOpen;
            t[close] = kLiteralClose;
            pending.push_back(std::move(t));
            continue;
        }
        std::string_view prefix = whole.substr(0, open);
        std::string_view suffix = whole.substr(close + 1);
        if (out.size() + pending.size() + parts.size() > limit) {
            e.overflow = Overflow::Count;
            break;
        }
        std::vector<std::string> made;
        for (size_t i = parts.size(); i-- > 0;) {
            size_t size = prefix.size() + parts[i].size() + suffix.size();
            if (!charge(size)) break;
            std::string alt;
            alt.reserve(size);
            alt.append(prefix).append(parts[i]).append(suffix);
            made.push_back(std::move(alt));
        }
        if (e.overflow != Overflow::None) break;
        for (std::string& alt : made) pending.push_back(std::move(alt));
    }
    if (e.overflow != Overflow::None) out.clear();
    return e;
}

}  // namespace

std::optional<std::vector<std::string>> expand_braces(std::string_view text) {
    Expanded e = expand_braces_up_to(text, kMaxBraceAlternatives, kMaxBraceBytes);
    if (e.overflow != Overflow::None) return std::nullopt;
    return std::move(e.alternatives);
}

namespace {

glob::Options workspace_glob_options() {
    return {.case_insensitive = true, .literal_separator = true, .dot_needs_literal = false, .braces = false};
}

std::string invalid(std::string_view pattern, std::string_view why) {
    std::string m = "invalid workspace glob `";
    m.append(pattern).append("`: ").append(why);
    return m;
}

// The compiled alternatives of a pattern without its "!", or a message
// (compile failures of single alternatives go to `messages`).
struct Compiled {
    std::vector<glob::Glob> globs;
    std::optional<std::string> failure;
};

// `work` pays for compiling the alternatives.
Compiled compile_pattern(std::string_view listed, std::string_view body, std::vector<std::string>* messages,
                         MatchBudget& budget, Work& work) {
    Compiled c;
    TextOrMessage norm = normalize_workspace_pattern(body);
    if (!norm.value) {
        c.failure = invalid(listed, norm.message);
        return c;
    }
    if (work.spent()) {
        c.failure = invalid(listed, kMatchBudgetExceeded);
        return c;
    }
    const size_t byte_limit = static_cast<size_t>(std::min<uint64_t>(budget.expansion_bytes, kMaxBraceBytes));
    Expanded e;
    if (byte_limit == 0) {
        e.overflow = Overflow::Bytes;
    } else {
        e = expand_braces_up_to(*norm.value, kMaxBraceAlternatives, byte_limit);
    }
    budget.expansion_bytes -= std::min<uint64_t>(budget.expansion_bytes, e.work);
    if (e.overflow != Overflow::None) {
        bool own_fault = e.overflow == Overflow::Count || byte_limit == kMaxBraceBytes;
        c.failure = invalid(listed, own_fault ? kTooManyBraceAlternatives : kMatchBudgetExceeded);
        return c;
    }
    const glob::Options options = workspace_glob_options();
    for (const std::string& alt : e.alternatives) {
        if (!work.charge(64 + alt.size())) {
            c.failure = invalid(listed, kMatchBudgetExceeded);
            c.globs.clear();
            return c;
        }
        auto compiled = glob::Glob::compile(alt, options);
        if (auto* g = std::get_if<glob::Glob>(&compiled))
            c.globs.push_back(std::move(*g));
        else if (messages)
            messages->push_back(invalid(listed, std::get<std::string>(compiled)));
    }
    return c;
}

}  // namespace

WorkspaceExpansion expand_workspace_patterns(const std::vector<std::string>& patterns,
                                             const std::vector<std::string>& package_dirs) {
    MatchBudget budget;
    Work work;
    return expand_workspace_patterns(patterns, package_dirs, budget, work);
}

WorkspaceExpansion expand_workspace_patterns(const std::vector<std::string>& patterns,
                                             const std::vector<std::string>& package_dirs, MatchBudget& budget,
                                             Work& work) {
    WorkspaceExpansion out;
    std::set<std::string_view> included, excluded;
    for (const std::string& pattern : patterns) {
        bool negated = !pattern.empty() && pattern.front() == '!';
        std::string_view body = std::string_view(pattern).substr(negated ? 1 : 0);
        Compiled c = compile_pattern(pattern, body, &out.messages, budget, work);
        if (c.failure) {
            out.messages.push_back(std::move(*c.failure));
            continue;
        }
        bool matched = false;
        for (const std::string& dir : package_dirs) {
            std::string_view tested = dir.empty() ? std::string_view(".") : std::string_view(dir);
            bool hit = std::any_of(c.globs.begin(), c.globs.end(),
                                   [&](const glob::Glob& g) { return g.matches(tested, work); });
            if (work.spent()) break;
            if (!hit) continue;
            matched = true;
            (negated ? excluded : included).insert(dir);
        }
        if (work.spent()) {
            // Half a pattern's matches would be worse than none.
            out.messages.push_back(invalid(pattern, kMatchBudgetExceeded));
            continue;
        }
        if (!matched && !negated) out.unmatched_patterns.push_back(pattern);
    }
    for (std::string_view dir : included)
        if (!excluded.count(dir)) out.members.emplace_back(dir);
    sort_unique(out.unmatched_patterns);
    sort_unique(out.messages);
    return out;
}

bool workspace_pattern_matches(std::string_view pattern, std::string_view path) {
    // One path to test: a fresh budget leaves only the pattern's own limits.
    MatchBudget budget;
    Work work;
    Compiled c = compile_pattern(pattern, pattern, nullptr, budget, work);
    if (c.failure) return false;
    return std::any_of(c.globs.begin(), c.globs.end(), [&](const glob::Glob& g) { return g.matches(path, work); });
}

}  // namespace tolvane::node
