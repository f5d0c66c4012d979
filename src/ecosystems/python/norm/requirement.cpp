/*
 * Normalises distribution names and takes requirement strings apart into name, extras, version
 * specifier and markers. split_requirement does the lexical split, refusing anything whose text
 * does not begin with a plain name; declared then cuts the remainder at its first ';' and attaches
 * the group label and source path.
 */
#include "ecosystems/python/norm/requirement.h"

#include "support/text/white_space.h"

namespace tolvane::python {

namespace {

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Characters that end the name part; '-', '.' and '_' are missing, so they stay in the name.
// Example: "requests>=2" ends at '>'.
bool ends_name(char c) {
    switch (c) {
        case '\t': case ' ': case '!': case '(': case ';': case '<': case '=': case '>': case '@': case '[': case '~':
            return true;
        default:
            return false;
    }
}

}  // namespace

// Example: "Foo__Bar.-baz_" becomes "foo-bar-baz"; a leading "_" adds nothing because out is still
// empty.
std::string normalize_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool after_separator = false;
    for (char c : text) {
        if (c == '-' || c == '.' || c == '_') {
            if (!after_separator && !out.empty()) out.push_back('-');
            after_separator = true;
            continue;
        }
        out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
        after_separator = false;
    }
    if (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

std::optional<SplitRequirement> split_requirement(std::string_view text) {
    std::string_view s = text::trim(text);
    // The text must start with an ASCII letter or digit, which refuses comments, options, paths
    // such as "./x" and quoted text.
    if (s.empty() || s[0] == '#' || s[0] == '-' || !is_ascii_alnum(s[0])) return std::nullopt;
    size_t end = 0;
    while (end < s.size() && !ends_name(s[end])) ++end;
    std::string_view name = s.substr(0, end);
    for (char c : name) {
        if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return std::nullopt;
    }
    SplitRequirement out;
    out.name = normalize_name(name);
    std::string_view rest = text::trim(s.substr(end));
    // Extras are taken only when a ']' follows; otherwise the '[' stays in rest. Example: "pkg[ a
    // , ,b ]" gives extras "a" and "b".
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close != std::string_view::npos) {
            std::string_view inside = rest.substr(1, close - 1);
            size_t start = 0;
            while (true) {
                size_t comma = inside.find(',', start);
                std::string_view piece =
                    text::trim(inside.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
                if (!piece.empty()) out.extras.emplace_back(piece);
                if (comma == std::string_view::npos) break;
                start = comma + 1;
            }
            rest = rest.substr(close + 1);
        }
    }
    out.rest = std::string(text::trim(rest));
    return out;
}

std::optional<DeclaredDep> declared(std::string_view requirement, std::string_view group, std::string_view path) {
    std::optional<SplitRequirement> split = split_requirement(requirement);
    if (!split) return std::nullopt;
    DeclaredDep dep;
    dep.name = std::move(split->name);
    dep.raw = std::string(text::trim(requirement));
    dep.extras = std::move(split->extras);
    std::string_view rest = split->rest;
    size_t semi = rest.find(';');
    // Example: "pkg>=1 ; python_version<'3.8'" gives specifier ">=1" and markers
    // "python_version<'3.8'"; with no ';' the markers are left as default.
    if (semi == std::string_view::npos) {
        dep.specifier = std::string(rest);
    } else {
        dep.specifier = std::string(text::trim(rest.substr(0, semi)));
        dep.markers = std::string(text::trim(rest.substr(semi + 1)));
    }
    dep.group = std::string(group);
    dep.source.path = std::string(path);
    return dep;
}

}  // namespace tolvane::python
