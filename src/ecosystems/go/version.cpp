/*
 * Checks and orders the version strings and names of Go's module system. parse_go_version splits a
 * version into views of its major, minor, patch, kind and prerelease number, and
 * compare_go_versions and toolchain_version build on it, while is_go_version checks the go line's
 * shape by itself. Nothing is allocated: toolchain_version and binary_name return views into their
 * argument.
 */
#include "ecosystems/go/version.h"

#include <algorithm>
#include <compare>

namespace tolvane::go {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_alnum(char c) { return is_digit(c) || is_lower(c) || (c >= 'A' && c <= 'Z'); }

// Takes a decimal number without a leading zero off the front of `s`.
bool take_number(std::string_view& s, std::string_view& number) {
    // Leading zeros are refused, which compare_numbers relies on: "0" and "12" are taken, "012"
    // and "" are not, and on failure neither view changes.
    size_t n = 0;
    while (n < s.size() && is_digit(s[n])) ++n;
    if (n == 0 || (n > 1 && s[0] == '0')) return false;
    number = s.substr(0, n);
    s.remove_prefix(n);
    return true;
}

// Numbers of any length, compared by value.
int compare_numbers(std::string_view a, std::string_view b) {
    // Without leading zeros a longer number is larger, so "9" < "10" without any conversion,
    // whatever the length.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

struct GoVersion {
    bool valid = false;
    std::string_view major, minor, patch, kind, pre;  // kind: "" for a release, else "alpha", "beta", "rc"
};

// Accepted: "1" (minor and patch "0"), "1.20" (patch "0"), "1.21" (patch empty), "1.21.3", and
// "1.21rc1" or "1.21rc" (kind "rc", patch empty). Anything after a patch makes it invalid.
GoVersion parse_go_version(std::string_view s) {
    GoVersion v;
    if (!take_number(s, v.major)) return {};
    if (s.empty()) {
        v.minor = v.patch = "0";
        v.valid = true;
        return v;
    }
    if (s[0] != '.') return {};
    s.remove_prefix(1);
    if (!take_number(s, v.minor)) return {};
    if (s.empty()) {
        // Since 1.21 "1.21" names the language, before its releases.
        if (compare_numbers(v.major, "1") == 0 && compare_numbers(v.minor, "21") < 0) v.patch = "0";
        v.valid = true;
        return v;
    }
    if (s[0] == '.') {
        s.remove_prefix(1);
        if (!take_number(s, v.patch) || !s.empty()) return {};
        v.valid = true;
        return v;
    }
    size_t n = 0;
    while (n < s.size() && is_lower(s[n])) ++n;
    // After the minor only a dot or a lowercase word may follow: "1.21-x" is invalid.
    if (n == 0) return {};
    v.kind = s.substr(0, n);
    s.remove_prefix(n);
    if (!s.empty() && (!take_number(s, v.pre) || !s.empty())) return {};
    v.valid = true;
    return v;
}

bool is_identifier_run(std::string_view s, bool numeric_without_leading_zero) {
    if (s.empty()) return false;
    // Only numeric runs get the leading-zero rule: in a prerelease "01" fails, in build metadata
    // it passes; letters, digits and "-" are allowed either way.
    bool numeric = std::all_of(s.begin(), s.end(), is_digit);
    if (numeric_without_leading_zero && numeric && s.size() > 1 && s[0] == '0') return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return is_alnum(c) || c == '-'; });
}

// Dot-separated identifiers; numeric ones of a prerelease take no leading zero.
bool is_dotted_identifiers(std::string_view s, bool prerelease) {
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        if (!is_identifier_run(s.substr(start, dot == std::string_view::npos ? dot : dot - start), prerelease))
            return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

bool is_path_char(char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+'; }

}  // namespace

bool is_go_version(std::string_view v) {
    // The go line's form: MAJOR.MINOR[.PATCH][PRERELEASE], no bare "1".
    std::string_view s = v, number;
    if (!take_number(s, number) || s.empty() || s[0] != '.') return false;
    s.remove_prefix(1);
    if (!take_number(s, number)) return false;
    if (!s.empty() && s[0] == '.') {
        s.remove_prefix(1);
        if (!take_number(s, number)) return false;
    }
    if (s.empty()) return true;
    size_t n = 0;
    while (n < s.size() && is_lower(s[n])) ++n;
    // The word must be followed by something, and that must be digits: "1.21rc1" passes, "1.21rc"
    // fails.
    if (n == 0 || n == s.size()) return false;
    s.remove_prefix(n);
    return std::all_of(s.begin(), s.end(), is_digit);
}

bool is_toolchain_name(std::string_view name) {
    return name == "default" || name == "go1" || name.starts_with("go1.");
}

std::string_view toolchain_version(std::string_view name) {
    if (!name.starts_with("go1")) return {};
    std::string_view v = name.substr(2);
    // The name loses "go" and anything from the first "-" or "+": "go1.22.5-corp" becomes
    // "1.22.5"; a remainder parse_go_version refuses gives the empty view.
    v = v.substr(0, v.find_first_of("-+"));
    return parse_go_version(v).valid ? v : std::string_view{};
}

int compare_go_versions(std::string_view a, std::string_view b) {
    GoVersion x = parse_go_version(a), y = parse_go_version(b);
    // A valid version sorts after an invalid one, and two invalid ones compare equal.
    if (x.valid != y.valid) return x.valid ? 1 : -1;
    if (!x.valid) return 0;
    // Parts are compared in order, and an empty patch, as in "1.21" or "1.21rc1", sorts first:
    // "1.21rc1" < "1.21.0", and "1.20rc1" < "1.20" because "1.20" reads its patch as "0".
    for (auto [p, q] : {std::pair{x.major, y.major}, {x.minor, y.minor}, {x.patch, y.patch}}) {
        // A missing patch comes before ".0".
        if (p.empty() != q.empty()) return p.empty() ? -1 : 1;
        if (int c = compare_numbers(p, q)) return c;
    }
    // A release ("") comes before "alpha" < "beta" < "rc" only when both
    // lack a patch, and a language version has no kind: 1.21 < 1.21rc1.
    if (x.kind != y.kind) return x.kind < y.kind ? -1 : 1;
    if (x.pre.empty() != y.pre.empty()) return x.pre.empty() ? -1 : 1;
    return compare_numbers(x.pre, y.pre);
}

bool is_semver(std::string_view v) {
    if (!v.starts_with('v')) return false;
    std::string_view s = v.substr(1), number;
    std::string_view build;
    // Build metadata after the first "+" is checked and cut off before the prerelease is looked
    // for, so a "-" inside it is not taken as one.
    if (size_t plus = s.find('+'); plus != std::string_view::npos) {
        build = s.substr(plus + 1);
        if (!is_dotted_identifiers(build, false)) return false;
        s = s.substr(0, plus);
    }
    std::string_view pre;
    // The first "-" starts the prerelease, which may hold more dashes: "v0.0.0-pre-1" keeps
    // "pre-1".
    if (size_t dash = s.find('-'); dash != std::string_view::npos) {
        pre = s.substr(dash + 1);
        if (!is_dotted_identifiers(pre, true)) return false;
        s = s.substr(0, dash);
    }
    int parts = 0;
    while (true) {
        if (!take_number(s, number)) return false;
        ++parts;
        if (s.empty()) break;
        if (s[0] != '.' || parts == 3) return false;
        s.remove_prefix(1);
    }
    // "v1" and "v1.2" are shorthands only without a prerelease or build.
    return parts == 3 || (pre.empty() && build.empty() && v.find_first_of("-+") == std::string_view::npos);
}

bool is_major_version_element(std::string_view element) {
    // "v2" and "v10" pass; "v", "v0", "v01", "v1" and "v2a" do not.
    if (element.size() < 2 || element[0] != 'v' || element[1] == '0' || element == "v1") return false;
    return std::all_of(element.begin() + 1, element.end(), is_digit);
}

bool is_import_path(std::string_view path) {
    if (path.empty()) return false;
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        std::string_view element = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        // Each slash-separated element is checked: "a//b", "./x" and "a/b." fail on an empty or
        // dotted element, "a b" on its space.
        if (element.empty() || element.front() == '.' || element.back() == '.') return false;
        if (!std::all_of(element.begin(), element.end(), is_path_char)) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::string_view binary_name(std::string_view import_path) {
    size_t slash = import_path.rfind('/');
    if (slash == std::string_view::npos) return import_path;
    std::string_view last = import_path.substr(slash + 1);
    if (!is_major_version_element(last)) return last;
    std::string_view rest = import_path.substr(0, slash);
    // With one slash, rfind gives npos and adding one wraps to 0, so "app/v2" gives "app"; a bare
    // "v2" has no slash and is returned as is.
    return rest.substr(rest.rfind('/') + 1);
}

}  // namespace tolvane::go
