// The pnpm-workspace.yaml reader, then every pattern it yields through
// clean-up, brace expansion and matching against the input's own lines.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "ecosystems/node/workspace/patterns.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    node::PnpmWorkspaceYaml yaml = node::parse_pnpm_workspace_yaml(text);
    std::vector<std::string> dirs;
    for (std::string_view line : fuzzing::lines(text))
        if (line.size() < 64) dirs.emplace_back(line);
    for (const std::string& p : yaml.patterns) {
        // Called for crash-freedom only; the normalised pattern is discarded.
        node::normalize_workspace_pattern(p);
        if (auto alternatives = node::expand_braces(p))
            fuzzing::check(alternatives->size() <= node::kMaxBraceAlternatives, "brace expansion is capped");
        for (const std::string& d : dirs) node::workspace_pattern_matches(p, d);
    }
    // The expansion runs over every pattern at once, against the same directory list.
    node::WorkspaceExpansion e = node::expand_workspace_patterns(yaml.patterns, dirs);
    for (const std::string& m : e.members) {
        bool listed = false;
        // Each member must equal one of the listed lines exactly.
        for (const std::string& d : dirs) listed = listed || d == m;
        fuzzing::check(listed, "members are package directories");
    }
    return 0;
}
