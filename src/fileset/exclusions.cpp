#include "fileset/exclusions.h"

#include "fileset/fileset.h"

namespace tolvane {

bool always_excluded_dir(std::string_view n) {
    static constexpr std::string_view names[] = {".hg",         ".git",        "venv",         ".tox",
                                                 ".nox",        ".venv",       ".eggs",        "__pycache__",
                                                 ".mypy_cache", ".ruff_cache", "node_modules", "site-packages",
                                                 ".pytest_cache"};
    for (std::string_view x : names)
        if (n == x) return true;
    constexpr std::string_view egg = ".egg-info";
    return n.size() >= egg.size() && n.substr(n.size() - egg.size()) == egg && is_valid_utf8(n);
}

bool marker_excluded_dir(std::string_view n) { return n == "env" || n == "build" || n == "dist"; }

namespace {

// The UTF-8 length of an HFS+-ignorable code point at the start of `s`, or 0:
// U+200C..U+200F, U+202A..U+202E, U+206A..U+206F, U+FEFF.
size_t ignorable_length(std::string_view s) {
    if (s.size() < 3) return 0;
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return 3;
    if (b(0) != 0xE2) return 0;
    if (b(1) == 0x80 && ((b(2) >= 0x8C && b(2) <= 0x8F) || (b(2) >= 0xAA && b(2) <= 0xAE))) return 3;
    if (b(1) == 0x81 && b(2) >= 0xAA && b(2) <= 0xAF) return 3;
    return 0;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_git_dir_alias(std::string_view name) {
    // Most names are ruled out by their first byte.
    if (name.empty() || !(name[0] == '.' || name[0] == 'g' || name[0] == 'G' || ignorable_length(name))) return false;
    std::string folded;
    for (size_t i = 0; i < name.size();) {
        if (size_t n = ignorable_length(name.substr(i))) {
            i += n;
            continue;
        }
        folded.push_back(lower_ascii(name[i++]));
    }
    std::string_view f = folded;
    std::string_view rest;
    if (f.starts_with(".git")) {
        rest = f.substr(4);
    } else if (f.starts_with("git~1")) {
        rest = f.substr(5);
    } else {
        return false;
    }
    size_t end = rest.find(':');
    return rest.substr(0, end).find_first_not_of(". ") == std::string_view::npos;
}

}  // namespace tolvane

