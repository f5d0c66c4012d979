// Node workspace member patterns: the pnpm-workspace.yaml reader, pattern
// clean-up, brace expansion and matching against package directories.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::node {

// A value, or the message saying why there is none.
struct TextOrMessage {
    std::optional<std::string> value;
    std::string message;
};

struct PnpmWorkspaceYaml {
    std::vector<std::string> patterns;  // sorted, distinct
    std::vector<std::string> messages;  // in line order
};

// A file of other top-level keys only is pnpm's settings file: no patterns
// and no message.
PnpmWorkspaceYaml parse_pnpm_workspace_yaml(std::string_view text);

// One list item's value.
TextOrMessage parse_yaml_scalar(std::string_view text);

// The pattern after its "!" (if any) has been taken off.
TextOrMessage normalize_workspace_pattern(std::string_view pattern);

// One pattern may stand for at most this many alternatives; more would let a
// short pattern ask for memory without end.
inline constexpr size_t kMaxBraceAlternatives = 1024;
// And expanding one pattern may make at most this many bytes of text, which
// only a pattern many kilobytes long can reach.
inline constexpr size_t kMaxBraceBytes = size_t{16} << 20;
inline constexpr std::string_view kTooManyBraceAlternatives = "too many brace alternatives (limit 1024)";

// The alternatives in order, or nothing when there would be more than the
// limits allow.
std::optional<std::vector<std::string>> expand_braces(std::string_view text);

struct WorkspaceExpansion {
    std::vector<std::string> members;             // sorted, distinct; the root is the empty text
    std::vector<std::string> unmatched_patterns;  // sorted, distinct, as listed
    std::vector<std::string> messages;            // sorted, distinct
};

// The work one discovery may spend on workspace patterns, whatever the number
// of workspaces, patterns and package directories. Glob tests: a pattern
// costs its alternatives times the package directories (at least 64, for
// compiling). Expansion: the bytes of every text brace expansion makes.
// Enough for any real repository; a file of a hundred thousand patterns
// would otherwise keep a scan busy for minutes.
inline constexpr uint64_t kWorkspaceMatchBudget = uint64_t{1} << 25;
inline constexpr uint64_t kWorkspaceExpansionBudget = uint64_t{1} << 26;
inline constexpr std::string_view kMatchBudgetExceeded = "too many glob tests for one scan (limit 33554432)";

struct MatchBudget {
    uint64_t tests = kWorkspaceMatchBudget;
    uint64_t expansion_bytes = kWorkspaceExpansionBudget;
};

// `package_dirs` as the file set reports them: the root is the empty text.
// A pattern whose cost exceeds what remains of the budget is not matched.
WorkspaceExpansion expand_workspace_patterns(const std::vector<std::string>& patterns,
                                             const std::vector<std::string>& package_dirs, MatchBudget& budget);
WorkspaceExpansion expand_workspace_patterns(const std::vector<std::string>& patterns,
                                             const std::vector<std::string>& package_dirs);

// For a pattern without "!".
bool workspace_pattern_matches(std::string_view pattern, std::string_view path);

}  // namespace tolvane::node
