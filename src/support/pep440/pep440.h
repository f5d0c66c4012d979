// Python package versions and version specifiers, as pip and the packaging
// library read them. Numbers are kept as decimal digit strings, so a version
// with a twenty-digit component compares exactly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::pep440 {

struct Version {
    std::string epoch = "0";           // digits, no leading zeros
    std::vector<std::string> release;  // at least one component
    std::string pre_letter;            // "", "a", "b" or "rc"
    std::string pre_number;
    std::optional<std::string> post;
    std::optional<std::string> dev;
    std::vector<std::string> local;  // lower-cased; numeric segments without leading zeros

    bool is_prerelease() const { return !pre_letter.empty() || dev.has_value(); }
    bool is_postrelease() const { return post.has_value(); }
};

// Accepts surrounding white space and one leading "v"; nothing when the text
// is not a version.
std::optional<Version> parse_version(std::string_view text);
// The normalised form: "1!2.0rc1.post3.dev4+abc.5".
std::string to_string(const Version& version);
// Negative, zero or positive as a orders before, with or after b.
int compare(const Version& a, const Version& b);

struct Specifier {
    std::string op;       // "~=", "==", "!=", "<=", ">=", "<", ">" or "==="
    std::string version;  // as written, white space removed
};

struct SpecifierSet {
    std::vector<Specifier> specifiers;
    // Whether every specifier admits the version. A pre-release is admitted
    // when the specifiers match it: a pinned or installed version is judged
    // as it stands.
    bool contains(const Version& version) const;
};

// Comma-separated specifiers; empty items are skipped, so "" admits every
// version. Nothing when any item is malformed.
std::optional<SpecifierSet> parse_specifier_set(std::string_view text);

}  // namespace tolvane::pep440
