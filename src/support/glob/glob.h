// Glob patterns compiled once and matched many times, in time bounded by
// pattern length times path length.
//
// Syntax: "?" one character; "*" any run of characters; "**" as a whole path
// component any run of components ("a/**/b" also matches "a/b"); "[...]"
// classes with ranges, "!" or "^" negation and POSIX names such as
// "[:alpha:]" (a "]" right after the opening bracket is a member); "\"
// escapes the next character; "{a,b}" alternation (nestable) when enabled.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "support/work/work.h"

namespace tolvane::glob {

// Longest pattern compiled. A pattern is matched against one path, and
// Linux paths stop at 4096 bytes; the longest lines of widely used ignore
// files and workspace lists are under 200 bytes. Longer ones are refused,
// which also keeps a single hostile line from compiling to a huge automaton.
inline constexpr size_t kMaxPatternBytes = 4096;
inline constexpr std::string_view kPatternTooLong = "pattern is longer than 4096 bytes";

struct Options {
    bool case_insensitive = true;    // ASCII letters only
    bool literal_separator = true;   // "*", "?" and classes never match "/"; "**" spans directories as a component
    bool dot_needs_literal = false;  // false: a leading "." of a component needs no literal "."
    bool braces = false;             // "{a,b}" alternation
};

class Glob {
public:
    // A pattern that cannot compile yields a description such as
    // "unclosed character class".
    static std::variant<Glob, std::string> compile(std::string_view pattern, const Options& options = {});

    bool matches(std::string_view path) const;
    // Charges `work` for the steps taken; false, whatever the path, once
    // the budget is spent.
    bool matches(std::string_view path, Work& work) const;
    const std::string& pattern() const;

    Glob(const Glob&);
    Glob& operator=(const Glob&);
    Glob(Glob&&) noexcept;
    Glob& operator=(Glob&&) noexcept;
    ~Glob();

    struct Impl;

private:
    explicit Glob(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::glob
