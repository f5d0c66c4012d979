// The registry's file rules applied to an inventory: which rule a path
// matches, and in one pass the directories every ecosystem claims.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ecosystems/ecosystem.h"

namespace tolvane::eco {

// A name against a pattern whose only special character is "*".
bool wildcard_matches(std::string_view pattern, std::string_view name);

// Whether the inventory path matches the rule, read from the path's
// directory ("requirements/*.txt" from the directory above "requirements").
bool rule_matches(const FileRule& rule, std::string_view path);

// The directory a path matching `rule` belongs to: its own directory, or the
// one above for a "dir/name" rule.
std::string_view rule_dir(const FileRule& rule, std::string_view path);

// Whether any file in `dir` matches one of the ecosystem's rules of `role`.
bool claims_dir(const Ecosystem& ecosystem, Role role, const FileSet& file_set, std::string_view dir);

// Every matching rule's directory for the project, boundary and workspace
// rules of every registered ecosystem, found in one pass.
class Claims {
public:
    explicit Claims(const FileSet& file_set);

    struct Claim {
        std::string dir;
        const FileRule* rule;
    };
    // The claims of one ecosystem (registry index), by directory then rule.
    const std::vector<Claim>& of(size_t ecosystem) const { return by_ecosystem_[ecosystem]; }
    // Its directories holding a file of `pattern`, sorted.
    std::vector<std::string> dirs(size_t ecosystem, std::string_view pattern) const;
    // Directories that end any other ecosystem's ownership: every project
    // and boundary directory of every ecosystem.
    const std::unordered_set<std::string_view>& boundaries() const { return boundaries_; }

private:
    std::vector<std::vector<Claim>> by_ecosystem_;
    std::unordered_set<std::string_view> boundaries_;
};

}  // namespace tolvane::eco
