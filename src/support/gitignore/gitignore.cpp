/*
 * Compiles ignore-file text into rule sets and decides paths against them. Parsing first counts
 * the rule lines, then passes each line to RuleSetBuilder, which strips the negation and the
 * trailing slash and compiles either a basename glob or a literal prefix plus a glob for the rest.
 * build() then files each rule's index under an exact-name index, a "*.ext" index or an ascending
 * list of the rest. matched() searches these three sets of rules from the newest down and keeps
 * the highest index that applies, so the last matching rule decides. decide() walks a Chain of
 * scoped rule sets, makes the path relative to each set's directory, and stops at the first set
 * that answers.
 */
#include "support/gitignore/gitignore.h"

#include <algorithm>
#include <cstdint>

#include "support/text/utf8.h"

namespace tolvane::gitignore {

namespace {

bool is_wildcard(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

size_t simple_length(std::string_view p) {
    size_t i = 0;
    while (i < p.size() && !is_wildcard(p[i])) ++i;
    return i;
}

// Trailing spaces go unless escaped; a backslash protects the next byte.
std::string_view trim_trailing_spaces(std::string_view s) {
    size_t end = s.size();
    size_t last_space = std::string_view::npos;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == ' ') {
            if (last_space == std::string_view::npos) last_space = i;
            continue;
        }
        if (c == '\\') {
            ++i;
            // A backslash as the final byte returns the line untrimmed.
            if (i >= s.size()) return s;
        }
        last_space = std::string_view::npos;
    }
    if (last_space != std::string_view::npos) end = last_space;
    return s.substr(0, end);
}

std::string_view basename_of(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

glob::Options rule_glob_options() {
    return {.case_insensitive = false, .literal_separator = true, .dot_needs_literal = false, .braces = false};
}

std::optional<std::string> RuleSetBuilder::add_line(std::string_view line) {
    // Rule text ends at a NUL byte, as in git.
    line = line.substr(0, line.find('\0'));
    if (line.empty() || line[0] == '#') return std::nullopt;
    // The length check runs on the untrimmed line, so trailing spaces count toward the limit.
    if (line.size() > glob::kMaxPatternBytes) return std::string(glob::kPatternTooLong);
    std::string_view p = trim_trailing_spaces(line);
    Rule r;
    if (!p.empty() && p[0] == '!') {
        r.negated = true;
        p.remove_prefix(1);
    }
    // "/" alone becomes empty here and adds no rule.
    if (!p.empty() && p.back() == '/') {
        r.dir_only = true;
        p.remove_suffix(1);
    }
    if (p.empty()) return std::nullopt;  // matches nothing
    // This is decided after the trailing "/" is removed, so "build/" is a directory-only basename
    // rule.
    r.basename = p.find('/') == std::string_view::npos;
    const glob::Options o = rule_glob_options();
    if (r.basename) {
        auto g = glob::Glob::compile(p, o);
        if (auto* e = std::get_if<std::string>(&g)) return std::move(*e);
        r.name = std::get<glob::Glob>(std::move(g));
    } else {
        // A leading "/" only anchors the rule, and the paths given to matched() carry no leading
        // slash.
        if (p[0] == '/') p.remove_prefix(1);
        // git compares the wildcard-free start literally and matches only the
        // remainder as a pattern, which therefore begins at a component
        // boundary for "**" even when the literal part does not end in "/".
        size_t lit = simple_length(p);
        r.prefix = std::string(p.substr(0, lit));
        // With no wildcard at all, rest stays empty and the path must equal prefix exactly.
        if (lit < p.size()) {
            auto g = glob::Glob::compile(p.substr(lit), o);
            if (auto* e = std::get_if<std::string>(&g)) return std::move(*e);
            r.rest = std::get<glob::Glob>(std::move(g));
        }
    }
    rules_.push_back(std::move(r));
    return std::nullopt;
}

void RuleSet::KeyFilter::add(std::string_view key) {
    // For "Makefile", bit 8 is set in lengths and bit 13 in firsts[1] (since 'M' is 77).
    lengths |= uint64_t{1} << std::min<size_t>(key.size(), 63);
    unsigned char c = key.empty() ? 0 : static_cast<unsigned char>(key[0]);
    firsts[c / 64] |= uint64_t{1} << (c % 64);
}

bool RuleSet::KeyFilter::may_hold(std::string_view key) const {
    if (!(lengths >> std::min<size_t>(key.size(), 63) & 1)) return false;
    unsigned char c = key.empty() ? 0 : static_cast<unsigned char>(key[0]);
    return firsts[c / 64] >> (c % 64) & 1;
}

RuleSet RuleSetBuilder::build() {
    RuleSet s;
    s.rules_ = std::move(rules_);
    // The moved-from vector is left in an unspecified state, so clearing it lets the builder be
    // reused.
    rules_.clear();
    for (uint32_t i = 0; i < s.rules_.size(); ++i) {
        const Rule& r = s.rules_[i];
        if (r.basename) {
            std::string_view p = r.name->pattern();
            // Escaped patterns such as "\*" fail this test and go to others_.
            if (p.find_first_of("*?[\\") == std::string_view::npos) {
                s.by_name_[std::string(p)].push_back(i);
                s.name_keys_.add(p);
                continue;
            }
            // "*.ext": any name whose text after its last "." is "ext".
            if (p.size() >= 2 && p[0] == '*' && p[1] == '.' &&
                p.find_first_of("*?[\\.", 2) == std::string_view::npos) {
                s.by_extension_[std::string(p.substr(2))].push_back(i);
                s.extension_keys_.add(p.substr(2));
                continue;
            }
        }
        // Indexes are pushed in rising order, so every index vector is ascending.
        s.others_.push_back(i);
    }
    return s;
}

RuleSet RuleSet::parse(std::string_view text, std::vector<LineError>* errors) {
    ParseReport report;
    RuleSet s = parse(text, report);
    if (errors) *errors = std::move(report.errors);
    return s;
}

namespace {

// Calls `each` with every line and its number: split at line feeds, a
// carriage return before one dropped, a final line feed ending the last line.
template <class F>
void for_each_line(std::string_view text, F&& each) {
    size_t line_no = 0;
    while (!text.empty()) {
        ++line_no;
        // A text that ends in a line feed gives no empty final line, because the loop stops on
        // empty text.
        size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        // git ends every file with a line feed of its own, so a final line loses
        // its carriage return too.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!each(line_no, line)) return;
    }
}

// What compiling a line costs, in steps of about a nanosecond: a rule a few
// microseconds, a line refused early (an unclosed class) a tenth of that.
uint64_t compile_steps(std::string_view line, bool compiled) { return (compiled ? 64 : 4) * (line.size() + 64); }

}  // namespace

RuleSet RuleSet::parse(std::string_view text, ParseReport& report, size_t max_rules, Work* work) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    size_t candidates = 0;
    // The first pass stops as soon as the count passes max_rules. Lines of spaces only are counted
    // even though they add no rule.
    for_each_line(text, [&](size_t, std::string_view line) {
        candidates += !line.empty() && line[0] != '#';
        return candidates <= max_rules;
    });
    if (candidates > max_rules) {
        report.too_many_rules = true;
        return RuleSet();
    }
    RuleSetBuilder b;
    for_each_line(text, [&](size_t line_no, std::string_view line) {
        std::optional<std::string> e = b.add_line(line);
        // The charge comes after add_line, so the line that spends the budget is still added;
        // returning false ends the walk.
        if (work && !work->charge(compile_steps(line, !e))) return false;
        if (e) {
            if (report.errors.size() < kMaxLineErrors)
                report.errors.push_back({line_no, std::move(*e)});
            else
                ++report.more_errors;
        }
        return true;
    });
    return b.build();
}

bool RuleSet::rule_matches(const Rule& r, std::string_view path, std::string_view base, Work& work) const {
    if (r.basename) return r.name->matches(base, work);
    if (!work.charge(r.prefix.size() / 32)) return false;
    if (path.size() < r.prefix.size() || path.compare(0, r.prefix.size(), r.prefix) != 0) return false;
    // With no rest, the path must equal prefix exactly.
    if (!r.rest) return path.size() == r.prefix.size();
    return r.rest->matches(path.substr(r.prefix.size()), work);
}

Match RuleSet::matched(std::string_view path, bool is_dir) const {
    Work unlimited({}, UINT64_MAX);
    return matched(path, is_dir, unlimited);
}

Match RuleSet::matched(std::string_view path, bool is_dir, Work& work) const {
    if (rules_.empty()) return Match::None;
    std::string_view base = basename_of(path);
    // best holds the highest applicable rule index found so far, or -1 if none.
    int64_t best = -1;
    auto newest_applicable = [&](const std::vector<uint32_t>& indexes) {
        for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
            // Index lists are ascending, so walking them backward reaches the newest first; once
            // an index is at or below best, nothing older can win.
            if (static_cast<int64_t>(*it) <= best || !work.charge(1)) return;
            if (!rules_[*it].dir_only || is_dir) {
                best = *it;
                return;
            }
        }
    };
    if (name_keys_.may_hold(base)) {
        auto it = by_name_.find(base);
        if (it != by_name_.end()) newest_applicable(it->second);
    }
    if (!by_extension_.empty() && !work.spent()) {
        // For "a.tar.gz" the key is "gz"; a name with no dot skips this index.
        size_t dot = base.rfind('.');
        if (dot != std::string_view::npos && extension_keys_.may_hold(base.substr(dot + 1))) {
            auto it = by_extension_.find(base.substr(dot + 1));
            if (it != by_extension_.end()) newest_applicable(it->second);
        }
    }
    for (auto it = others_.rbegin(); it != others_.rend(); ++it) {
        // others_ is ascending, so the first match found is the newest among them.
        if (static_cast<int64_t>(*it) <= best) break;
        const Rule& r = rules_[*it];
        if (!work.charge(1)) return Match::None;
        if (r.dir_only && !is_dir) continue;
        if (rule_matches(r, path, base, work)) {
            best = *it;
            break;
        }
        if (work.spent()) return Match::None;
    }
    if (best < 0) return Match::None;
    // Negated rules whitelist; an ignore rule decides Ignore.
    return rules_[best].negated ? Match::Whitelist : Match::Ignore;
}

bool applies_to(std::string_view dir, std::string_view path) {
    if (dir.empty()) return true;
    // For dir "src", this accepts "src/a" but rejects "src" itself, "src/" and "srcx/a".
    return path.size() > dir.size() + 1 && path[dir.size()] == '/' && path.compare(0, dir.size(), dir) == 0;
}

Match decide(const Chain* chain, std::string_view path, bool is_dir, Work& work) {
    for (; chain; chain = chain->next) {
        const ScopedRules& s = *chain->rules;
        if (!applies_to(s.dir, path)) continue;
        // The path is made relative by dropping dir and its "/".
        std::string_view rel = s.dir.empty() ? path : path.substr(s.dir.size() + 1);
        Match m = s.rules.matched(rel, is_dir, work);
        // A spent budget makes m meaningless, so the walk stops instead of asking the next file.
        if (work.spent()) {
            work.blame(s.file, "the ignore rules of " + lossy_utf8(s.file));
            return Match::None;
        }
        // None passes the decision on to the next, less precedent file.
        if (m != Match::None) return m;
    }
    return Match::None;
}

}  // namespace tolvane::gitignore
