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

}  // namespace tolvane
