/*
 * Tests the Go version helpers. One test checks the go command's order for go-line versions.
 * Others check which strings are valid go lines or toolchain names and what version a toolchain
 * runs. The rest cover module semver validity, binary names taken from module paths, and which
 * import paths are accepted.
 */
#include "ecosystems/go/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::go {
namespace {

TEST(GoVersions, OrderOfTheGoCommand) {
    // Ascending; each adjacent pair must compare below, and equal to itself.
    const std::vector<std::string> order{"1.9",   "1.19",    "1.19.1", "1.20", "1.21", "1.21rc1",
                                         "1.21rc2", "1.21.0", "1.21.1", "1.21.10", "1.22beta1", "1.22rc1",
                                         "1.22.0", "2.0.0"};
    // Each pair is checked both ways, so the list must be a strict ascending order. For example,
    // 1.21 < 1.21rc1 < 1.21.0, and 1.22beta1 < 1.22rc1 < 1.22.0.
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(compare_go_versions(order[i], order[i]), 0) << order[i];
        for (size_t j = i + 1; j < order.size(); ++j) {
            EXPECT_LT(compare_go_versions(order[i], order[j]), 0) << order[i] << " < " << order[j];
            EXPECT_GT(compare_go_versions(order[j], order[i]), 0) << order[j] << " > " << order[i];
        }
    }
    // Before 1.21 a missing patch is .0; from 1.21 on it comes first.
    EXPECT_EQ(compare_go_versions("1.20", "1.20.0"), 0);
    EXPECT_LT(compare_go_versions("1.21", "1.21.0"), 0);
    EXPECT_EQ(compare_go_versions("1", "1.0.0"), 0);
    // Invalid versions sort first.
    EXPECT_LT(compare_go_versions("1.x", "1.0"), 0);
    EXPECT_LT(compare_go_versions("1.21.3rc1", "1.0"), 0);
    // Two invalid versions compare equal to each other.
    EXPECT_EQ(compare_go_versions("01.2", "junk"), 0);
}

TEST(GoVersions, GoLineAndToolchainForms) {
    struct Case {
        std::string_view text;
        bool go_line;
        bool toolchain;
        std::string_view runs;
    };
    // A go line needs major.minor with no leading zeros, plus an optional .patch or a numbered
    // prerelease. A toolchain name is "default" or go followed by a version. A -suffix or +suffix
    // is dropped from what runs. go2.0 is refused, while go1.x is a name that runs no version.
    const Case cases[] = {
        {"1.21", true, false, ""},
        {"1.21.3", true, false, ""},
        {"1.22rc1", true, false, ""},
        {"1", false, false, ""},
        {"1.21.", false, false, ""},
        {"01.21", false, false, ""},
        {"1.021", false, false, ""},
        {"v1.21", false, false, ""},
        {"1.21rc", false, false, ""},
        {"go1.22.5", false, true, "1.22.5"},
        {"go1.22rc1", false, true, "1.22rc1"},
        {"go1.22.5-corp", false, true, "1.22.5"},
        {"go1.22.5+auto", false, true, "1.22.5"},
        {"default", false, true, ""},
        {"go1", false, true, "1"},
        {"go2.0", false, false, ""},
        {"go1.x", false, true, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_go_version(c.text), c.go_line) << c.text;
        EXPECT_EQ(is_toolchain_name(c.text), c.toolchain) << c.text;
        EXPECT_EQ(toolchain_version(c.text), c.runs) << c.text;
    }
}

TEST(ModuleVersions, SemverAsRequirementsWriteIt) {
    // v is followed by up to three numeric parts without leading zeros. v1 and v1.2 are allowed
    // only with no suffix. Prerelease identifiers must be nonempty, and numeric ones have no
    // leading zero. A + suffix must be nonempty.
    const std::pair<std::string_view, bool> cases[] = {
        {"v1.2.3", true},
        {"v0.0.0-20240101000000-abcdef123456", true},
        {"v2.0.0+incompatible", true},
        {"v1.2.3-rc.1+build.5", true},
        {"v1", true},
        {"v1.2", true},
        {"v1.2-pre", false},
        {"1.2.3", false},
        {"v01.2.3", false},
        {"v1.2.3.4", false},
        {"v1.2.3-", false},
        {"v1.2.3-01", false},
        {"v1.2.3-a..b", false},
        {"v1.2.3+", false},
        {"master", false},
        {"v", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_semver(text), valid) << text;
}

TEST(BinaryNames, LastElementSkippingAMajorVersion) {
    // The last path element is used, but a final /vN is skipped when N is 2 or more with no
    // leading zero and another element precedes it. yaml.v3 is kept whole because .v3 is not its
    // own element.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"example.com/app", "app"},
        {"example.com/app/v2", "app"},
        {"example.com/app/v10", "app"},
        {"example.com/app/v1", "v1"},
        {"example.com/app/v0", "v0"},
        {"example.com/app/v02", "v02"},
        {"app/v2", "app"},
        {"v2", "v2"},
        {"notes", "notes"},
        {"gopkg.in/yaml.v3", "yaml.v3"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(binary_name(path), name) << path;
}

TEST(ImportPaths, ElementsTheGoCommandAccepts) {
    // Rejected: empty paths, empty elements, a leading or trailing slash, elements starting or
    // ending with a dot, spaces, shell and quote characters, and bytes above ASCII.
    const std::pair<std::string_view, bool> cases[] = {
        {"example.com/app", true}, {"cmd/api", true},      {"a-b_c~d+e", true}, {"", false},
        {"a//b", false},           {"/a", false},          {"a/", false},       {".hidden/x", false},
        {"x/name.", false},        {"my app", false},      {"a;b", false},      {"caf\xC3\xA9", false},
        {"a/$(x)", false},         {"a/'b'", false},
    };
    for (const auto& [path, ok] : cases) EXPECT_EQ(is_import_path(path), ok) << path;
}

}  // namespace
}  // namespace tolvane::go
