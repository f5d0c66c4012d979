// Ignore rules with git's semantics: one rule per line, matched against a
// path relative to the directory of the rule file, the last matching rule
// deciding. A line that cannot be compiled (an unclosed class, say) is
// reported and left out; git gives such a line no effect either, since it
// can never match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/glob/glob.h"

namespace tolvane::gitignore {

enum class Match : uint8_t { None, Ignore, Whitelist };

struct LineError {
    size_t line = 0;  // counted from 1
    std::string message;
};

class RuleSet;

// Line errors kept per rule file; the rest are only counted, so a file of a
// million bad lines costs a hundred messages.
inline constexpr size_t kMaxLineErrors = 100;

// Rules one walk holds at a time, across every rule file in force. A rule
// takes a few hundred bytes compiled, so this keeps rule memory near 100 MB;
// the largest real ignore files hold a few hundred rules, and our own test
// of a 100,000-rule file stays well inside it.
inline constexpr size_t kMaxRulesInForce = 250000;

struct ParseReport {
    std::vector<LineError> errors;  // the first kMaxLineErrors, in line order
    size_t more_errors = 0;         // errors beyond those
    bool too_many_rules = false;    // the file holds more rule lines than were allowed
};

class RuleSetBuilder {
public:
    // Adds one line (without its line feed). Comments, blank lines and lines
    // whose pattern is empty add nothing. On a pattern that cannot compile,
    // returns the reason and adds nothing.
    std::optional<std::string> add_line(std::string_view line);

    RuleSet build();

private:
    friend class RuleSet;

    struct Rule {
        bool negated = false;
        bool dir_only = false;
        bool basename = false;   // no "/" in the pattern: matched against the file name
        std::string prefix;      // path rules: the literal start, compared byte for byte
        std::optional<glob::Glob> rest;  // the rest after `prefix`; none: the path must equal `prefix`
        std::optional<glob::Glob> name;  // basename rules
    };
    std::vector<Rule> rules_;
};

class RuleSet {
public:
    RuleSet() = default;

    // Splits at line feeds (a carriage return before one is dropped, a final
    // line feed ends the last line, a leading byte-order mark is skipped as
    // git does) and adds each line; compile failures land in `errors` with
    // their line numbers.
    static RuleSet parse(std::string_view text, std::vector<LineError>* errors = nullptr);
    // A file with more rule lines than `max_rules` is refused before any is
    // compiled, so a caller bounding the rules in force never holds more.
    // `work` pays for compiling; once it is spent the rest of the file is
    // left out.
    static RuleSet parse(std::string_view text, ParseReport& report, size_t max_rules = SIZE_MAX,
                         Work* work = nullptr);

    // `path` is relative to the directory holding the rules, "/"-separated,
    // and is matched as a directory when `is_dir`.
    Match matched(std::string_view path, bool is_dir) const;
    // Charges `work` one step per rule tried plus the steps of its pattern;
    // once the budget is spent the answer is None and means nothing.
    Match matched(std::string_view path, bool is_dir, Work& work) const;

    bool empty() const { return rules_.empty(); }
    size_t size() const { return rules_.size(); }

private:
    friend class RuleSetBuilder;
    using Rule = RuleSetBuilder::Rule;
    bool rule_matches(const Rule& r, std::string_view path, std::string_view base, Work& work) const;

    // Looked up by a name in the path at hand, without a copy of it.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Index = std::unordered_map<std::string, std::vector<uint32_t>, NameHash, std::equal_to<>>;
    // Whether an index may hold a key, from its length and first byte: most
    // names of a tree fail this and are never hashed.
    struct KeyFilter {
        uint64_t lengths = 0;  // bit n: a key of n bytes (63: 63 or more)
        uint64_t firsts[4] = {};
        void add(std::string_view key);
        bool may_hold(std::string_view key) const;
    };

    std::vector<Rule> rules_;
    // Indexes for the common shapes: exact file names and "*.ext".
    Index by_name_;
    Index by_extension_;
    KeyFilter name_keys_;
    KeyFilter extension_keys_;
    std::vector<uint32_t> others_;  // ascending
};

// The options git's matcher amounts to: case-sensitive, "*" stopping at "/",
// no special leading dot, no braces.
glob::Options rule_glob_options();

// One rule file with the directory it lives in ("" for the root).
struct ScopedRules {
    std::string dir;
    RuleSet rules;
    std::string file;  // the rule file's path, named when its matching spends the budget
};

// The rule files in force in a directory, most precedent first: a link to
// one file and to those in force before it was read (the parent
// directory's, or files read earlier in the same one). Links are shared by
// every directory below.
struct Chain {
    const ScopedRules* rules = nullptr;
    const Chain* next = nullptr;
};

// Decides `path` (relative to the root) with the chain in force in its
// directory: the first file with a matching rule decides; a file whose
// directory does not hold `path` is passed over. `work` pays for matching;
// once it is spent the answer is None and the file that spent it is blamed.
Match decide(const Chain* chain, std::string_view path, bool is_dir, Work& work);

// Whether a rule set rooted at `dir` can apply to `path`: `dir` is the root
// or a proper ancestor of `path`.
bool applies_to(std::string_view dir, std::string_view path);

}  // namespace tolvane::gitignore
