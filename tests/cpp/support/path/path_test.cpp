/*
 * Table-driven tests of the path helpers. Each Row gives one input path and what every helper
 * should return for it: file name, parent, components, normal form, ancestor list, and whether
 * `is_relative_path` accepts it as an inventory path or as a pattern. A random test compares
 * `is_relative_path` against a plain split-and-check rule. Further tables check that `join_path`
 * undoes `parent_path` and `file_name`, and that `is_within`, `relative_to` and `path_from` agree
 * with each other.
 */
#include "support/path/path.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {
namespace {

// One row per path: what each helper makes of it. `normal` is "!" where a
// ".." climbs above the start (the clamped form is then `clamped`).
struct Row {
    std::string_view path;
    std::string_view name;
    std::string_view parent;
    std::vector<std::string_view> components;
    // For example, "../../x" climbs above its start, so `normal` is "!" and the clamped result
    // drops both ".." parts, leaving "x".
    std::string_view normal;
    std::string_view clamped;
    // Each entry is the `parent_path` of the one before it, ending at "". So "a/./b//c" gives
    // "a/./b/", then "a/./b", and so on.
    std::vector<std::string_view> ancestors;
    bool inventory;  // a path a caller's inventory may hold
    bool pattern;    // a script pattern's form
};

// The last row holds a NUL byte, so its string_views are built with an explicit length of 3; a
// plain literal would stop at the NUL.
TEST(Path, Table) {
    const Row rows[] = {
        {"", "", "", {}, "", "", {""}, false, false},
        {"a", "a", "", {"a"}, "a", "a", {"a", ""}, true, true},
        {"apps/web/site", "site", "apps/web", {"apps", "web", "site"}, "apps/web/site", "apps/web/site",
         {"apps/web/site", "apps/web", "apps", ""}, true, true},
        {"a/./b//c", "c", "a/./b/", {"a", "b", "c"}, "a/b/c", "a/b/c", {"a/./b//c", "a/./b/", "a/./b", "a/.", "a", ""},
         false, false},
        {"a//b", "b", "a/", {"a", "b"}, "a/b", "a/b", {"a//b", "a/", "a", ""}, false, true},
        {"a/", "", "a", {"a"}, "a", "a", {"a/", "a", ""}, false, true},
        {"a/b/..", "..", "a/b", {"a", "b", ".."}, "a", "a", {"a/b/..", "a/b", "a", ""}, false, false},
        {"a/../b", "b", "a/..", {"a", "..", "b"}, "b", "b", {"a/../b", "a/..", "a", ""}, false, false},
        {"../../x", "x", "../..", {"..", "..", "x"}, "!", "x", {"../../x", "../..", "..", ""}, false, false},
        {"a/../../b", "b", "a/../..", {"a", "..", "..", "b"}, "!", "b", {"a/../../b", "a/../..", "a/..", "a", ""},
         false, false},
        {"/etc/passwd", "passwd", "/etc", {"etc", "passwd"}, "etc/passwd", "etc/passwd", {"/etc/passwd", "/etc", ""},
         false, false},
        {".", ".", "", {}, "", "", {".", ""}, false, false},
        {"./a", "a", ".", {"a"}, "a", "a", {"./a", ".", ""}, false, false},
        // A name that only begins with dots is an ordinary component.
        {"..a/.b", ".b", "..a", {"..a", ".b"}, "..a/.b", "..a/.b", {"..a/.b", "..a", ""}, true, true},
        {"a\\b", "a\\b", "", {"a\\b"}, "a\\b", "a\\b", {"a\\b", ""}, false, false},
        {std::string_view("a\0b", 3), std::string_view("a\0b", 3), "", {std::string_view("a\0b", 3)},
         std::string_view("a\0b", 3), std::string_view("a\0b", 3), {std::string_view("a\0b", 3), ""}, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.path));
        EXPECT_EQ(file_name(r.path), r.name);
        EXPECT_EQ(parent_path(r.path), r.parent);
        EXPECT_EQ(path_components(r.path), r.components);
        NormalPath normal = normalize_path(r.path);
        // `climbs` must be set exactly when the row's `normal` is "!". The clamped path is checked
        // in every case.
        EXPECT_EQ(normal.climbs, r.normal == "!");
        EXPECT_EQ(normal.path, r.clamped);
        if (r.normal != "!") EXPECT_EQ(normal.path, r.normal);
        EXPECT_EQ(ancestor_dirs(r.path), r.ancestors);
        EXPECT_EQ(is_relative_path(r.path), r.inventory);
        EXPECT_EQ(is_relative_path(r.path, PathForm::Pattern), r.pattern);
        // The normal form of an inventory path is the path itself.
        if (r.inventory) EXPECT_EQ(normal.path, r.path);
    }
}

// Every short path over the bytes that matter, against the rule read
// plainly: split at "/", then look at each part.
TEST(Path, RelativePathAgainstSplitting) {
    // A path must be non-empty and must not start with "/". Each part between slashes must not be
    // "." or "..", and must not contain a backslash. Only inventory paths additionally reject
    // empty parts (from "//" or a trailing "/") and NUL bytes, which is why "a//b", "a/" and the
    // NUL row pass as patterns only.
    auto reference = [](std::string_view path, bool inventory) {
        if (path.empty() || path.front() == '/') return false;
        size_t start = 0;
        while (true) {
            size_t end = path.find('/', start);
            std::string_view part = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
            if (part == "." || part == ".." || (inventory && part.empty())) return false;
            if (part.find('\\') != part.npos || (inventory && part.find('\0') != part.npos)) return false;
            if (end == std::string_view::npos) return true;
            start = end + 1;
        }
    };
    const char alphabet[] = {'a', '.', '/', '\\', '\0'};
    // A fixed seed, so any failure shows up again on every run.
    std::mt19937 rng(20241213);
    for (int round = 0; round < 20000; ++round) {
        std::string path;
        // Zero to six bytes drawn from "a", ".", "/", "\\" and NUL. With 20000 draws this covers
        // forms such as "..", "//", "./" and trailing slashes.
        for (size_t n = rng() % 7; n > 0; --n) path.push_back(alphabet[rng() % std::size(alphabet)]);
        EXPECT_EQ(is_relative_path(path), reference(path, true)) << path;
        EXPECT_EQ(is_relative_path(path, PathForm::Pattern), reference(path, false)) << path;
    }
}

TEST(Path, Join) {
    // An empty directory or an empty name gives back the other side unchanged, with no slash
    // added.
    const std::string_view rows[][3] = {
        {"", "a", "a"}, {"a", "", "a"}, {"", "", ""}, {"a/b", "c.txt", "a/b/c.txt"}, {"a", "b/c", "a/b/c"},
    };
    for (const auto& [dir, name, want] : rows) {
        std::string joined = join_path(dir, name);
        EXPECT_EQ(joined, want) << dir << " + " << name;
        // Taken apart again, a joined file name gives back its two halves.
        if (!name.empty() && name.find('/') == std::string_view::npos) {
            EXPECT_EQ(parent_path(joined), dir);
            EXPECT_EQ(file_name(joined), name);
        }
    }
}

TEST(Path, Within) {
    struct Case {
        std::string_view path;
        std::string_view dir;
        bool within;
        std::string_view relative;
        std::string_view from;  // path_from, which also climbs out of dir
    };
    // `is_within` compares whole components, so "api2" and "ap" are outside "api". A path equals
    // its own directory with an empty relative part.
    const Case cases[] = {
        {"api/main.py", "api", true, "main.py", "main.py"},
        {"api", "api", true, "", ""},
        {"api/v1/x.py", "api", true, "v1/x.py", "v1/x.py"},
        {"main.py", "", true, "main.py", "main.py"},
        {"", "", true, "", ""},
        // A directory whose name the other's begins with is a sibling.
        {"api2/main.py", "api", false, "", "../api2/main.py"},
        {"api2", "api", false, "", "../api2"},
        {"ap", "api", false, "", "../ap"},
        {"api", "api/v1", false, "", ".."},
        {"x/api/main.py", "api", false, "", "../x/api/main.py"},
        {"a/b/c", "a/x/y", false, "", "../../b/c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_within(c.path, c.dir), c.within) << c.path << " in " << c.dir;
        // `path_from` climbs one ".." for each component of dir left after the shared prefix. For
        // example, "a/b/c" from "a/x/y" shares "a", climbs twice and gives "../../b/c".
        EXPECT_EQ(path_from(c.path, c.dir), c.from) << c.path << " from " << c.dir;
        if (c.within) {
            EXPECT_EQ(relative_to(c.path, c.dir), c.relative) << c.path << " in " << c.dir;
            // Joining the directory with the relative part rebuilds the path, including the cases
            // where either side is empty.
            EXPECT_EQ(join_path(c.dir, relative_to(c.path, c.dir)), c.path);
        }
    }
}

}  // namespace
}  // namespace tolvane
