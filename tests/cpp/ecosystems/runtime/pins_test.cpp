/*
 * Checks how runtime version pins are collected. version_values splits pin file text into words,
 * leaving out comments and blank lines. version_pins searches from a directory up to the
 * repository root through an ecosystem's file rules (python::kFiles, node::kFiles or a custom
 * table) and returns (source file, value) pairs, sorted and without repeats. For each file kind
 * only the nearest file that decides counts. flat reduces the pins to pairs for comparison.
 */
#include "ecosystems/runtime/pins.h"

#include <gtest/gtest.h>

#include "ecosystems/node/ecosystem.h"
#include "ecosystems/python/ecosystem.h"
#include "testing/python_repo.h"

namespace tolvane::runtime {
namespace {

using testing::repo;

std::vector<VersionPin> python_version_pins(FileSet& fs, std::string_view dir) {
    return version_pins(fs, dir, python::kFiles);
}

std::vector<VersionPin> node_version_pins(FileSet& fs, std::string_view dir) {
    return version_pins(fs, dir, node::kFiles);
}

std::vector<std::pair<std::string, std::string>> flat(const std::vector<VersionPin>& pins) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const VersionPin& p : pins) out.emplace_back(p.source, p.value);
    return out;
}

// Words are split on spaces, tabs and U+00A0, and a "#" starts a comment. Repeats are kept here;
// removing them is left to version_pins.
TEST(VersionValues, LinesWordsAndComments) {
    EXPECT_EQ(version_values("3.12 # main\n3.11\r\n# note\n3.12\n"), (std::vector<std::string>{"3.12", "3.11", "3.12"}));
    EXPECT_EQ(version_values("3.12\u00a03.11\tsystem lts/iron v20\n"),
              (std::vector<std::string>{"3.12", "3.11", "system", "lts/iron", "v20"}));
    EXPECT_TRUE(version_values("\n\n# only\n").empty());
}

TEST(PythonPins, NearestFileSortedWithoutRepeats) {
    FileSet fs = repo({{".python-version", "3.12 # main\n3.11\r\n# note\n3.12\n"}});
    EXPECT_EQ(flat(python_version_pins(fs, "apps/api")),
              (std::vector<std::pair<std::string, std::string>>{{".python-version", "3.11"}, {".python-version", "3.12"}}));
    EXPECT_EQ(flat(python_version_pins(fs, "")), flat(python_version_pins(fs, "apps/api")));
}

TEST(PythonPins, ListedButUnreadableHidesFilesAbove) {
    FileSet fs = repo({{".python-version", "3.12\n"}}, {"api/.python-version"});
    EXPECT_TRUE(python_version_pins(fs, "api").empty());
}

// An empty apps/web/.nvmrc hides the root .nvmrc. The apps/web/.tool-versions has no node line, so
// the search goes on to the root file. There "Node", with a capital letter, is not counted, and
// "node 22" is absent from the expected pins. Python reads the python line from the nearest
// .tool-versions.
TEST(NodePins, EachFileKindSearchedOnItsOwn) {
    FileSet fs = repo({
        {"apps/web/.nvmrc", ""},
        {".nvmrc", "20\n"},
        {"apps/web/.node-version", "v20.11\n"},
        {"apps/web/.tool-versions", "python 3.12\n"},
        {".tool-versions", "# tools\nNode 1\nnodejs 20.11.1 18.19.0\nnode 22\n"},
    });
    EXPECT_EQ(flat(node_version_pins(fs, "apps/web")),
              (std::vector<std::pair<std::string, std::string>>{
                  {".tool-versions", "18.19.0"}, {".tool-versions", "20.11.1"}, {"apps/web/.node-version", "v20.11"}}));
    EXPECT_EQ(flat(python_version_pins(fs, "apps/web")),
              (std::vector<std::pair<std::string, std::string>>{{"apps/web/.tool-versions", "3.12"}}));
}

// A custom rule table works the same way. .tool-versions contributes only the line whose tool word
// is "zig", and build.zig, with Role::Project, contributes no pin.
TEST(Pins, EachRuleOfAnyEcosystem) {
    // Rules of a made-up stack: a plain pin file and a tool word of its own.
    constexpr eco::FileRule rules[] = {{".zig-version", eco::Role::Pin},
                                       {".tool-versions", eco::Role::Pin, {}, "zig"},
                                       {"build.zig", eco::Role::Project}};
    FileSet fs = repo({{"a/.zig-version", "0.13\n"}, {".tool-versions", "python 3.12\nzig 0.12 0.11\n"}, {"build.zig", ""}});
    EXPECT_EQ(flat(version_pins(fs, "a/b", rules)),
              (std::vector<std::pair<std::string, std::string>>{
                  {".tool-versions", "0.11"}, {".tool-versions", "0.12"}, {"a/.zig-version", "0.13"}}));
}

// A "node" line with no version in the nearest .tool-versions ends the search with no pins instead
// of falling back to the root's "node 20".
TEST(NodePins, BareToolLineEndsTheSearchEmpty) {
    FileSet fs = repo({{"a/.tool-versions", "node\n"}, {".tool-versions", "node 20\n"}});
    EXPECT_TRUE(node_version_pins(fs, "a").empty());
}

}  // namespace
}  // namespace tolvane::runtime
