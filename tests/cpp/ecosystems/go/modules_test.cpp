/*
 * Checks Go module discovery against the go command. Each round writes a random tree to disk, and
 * go list names the main packages in each module. find_modules over the walked file set must
 * report the same directories. A second test pins how go.work use entries resolve against the
 * workspace directory. Entries that are rooted, use backslashes or leave the repository are
 * dropped, and the result is sorted and deduplicated.
 */
#include "ecosystems/go/modules.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "fileset/walk.h"
#include "support/path/path.h"
#include "testing/scratch.h"

namespace tolvane::go {
namespace {

using testing::ScratchDir;

// The main packages the go command lists in each module of a tree on disk
// (module directories given repository-relative).
std::set<std::string> go_list_mains(const std::string& root, const std::vector<std::string>& module_dirs) {
    std::set<std::string> out;
    for (const std::string& dir : module_dirs) {
        // GOWORK=off makes each module directory be listed on its own. The format prints package
        // name, count of built Go files and absolute directory.
        std::string listing = ScratchDir::output(
            "cd " + ScratchDir::quote(join_path(root, dir)) +
            " && GOFLAGS=-mod=mod GOPROXY=off CGO_ENABLED=0 GOWORK=off go list -e -f '{{.Name}} {{len .GoFiles}} {{.Dir}}' ./... 2>/dev/null");
        size_t start = 0;
        while (start < listing.size()) {
            size_t end = listing.find('\n', start);
            std::string line = listing.substr(start, end - start);
            // A last line with no trailing newline is still handled, because npos moves start to
            // the end.
            start = end == std::string::npos ? listing.size() : end + 1;
            // Only main packages with at least one built file count. "main 0 " means the package
            // has none.
            if (!line.starts_with("main ") || line.starts_with("main 0 ")) continue;
            // The directory starts after the second space; the search from index 5 skips past
            // "main ".
            std::string abs = line.substr(line.find(' ', 5) + 1);
            // The root becomes "", and any other directory becomes relative to root without its
            // leading slash.
            out.insert(abs == root ? "" : abs.substr(root.size() + 1));
        }
    }
    return out;
}

// Random trees of packages, tests, ignored and hidden files and nested
// modules: the main packages we find are those the go command lists.
TEST(GoModules, MainPackagesAgreeWithGoList) {
    if (ScratchDir::run("go version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no go command";
    // Besides plain packages, the directories include vendor, testdata, leading underscore and
    // leading dot names, and the nested module's own tree.
    const std::vector<std::string> dirs{"",          "cmd/a",   "cmd/b", "internal/x", "sub",       "sub/cmd/c",
                                        "vendor/v",  "testdata/t", "_old", ".hidden",    "examples/e", "pkg/y",
                                        "sub/testdata/u"};
    const std::string main_body = "\nimport \"fmt\"\n\nfunc main() { fmt.Println(\"{\") }\n";
    unsigned seed = testing::seed_from_env();
    std::mt19937 rng(seed);
    for (int round = 0; round < 12; ++round) {
        ScratchDir scratch;
        const std::string& root = scratch.path();
        std::vector<std::string> modules{""};
        testing::write_file(root, "go.mod", "module example.com/m\n\ngo 1.19\n");
        // In half the rounds, sub gets its own go.mod, so sub and everything under it belong to a
        // second module.
        if (rng() % 2) {
            modules.push_back("sub");
            testing::write_file(root, "sub/go.mod", "module example.com/sub\n\ngo 1.19\n");
        }
        std::string described;
        for (const std::string& dir : dirs) {
            // About a third of the directories get no files.
            if (rng() % 3 == 0) continue;
            bool main = rng() % 2;
            std::string clause = main ? "package main\n" : "package lib\n";
            auto put = [&](const std::string& name, const std::string& text) {
                testing::write_file(root, join_path(dir, name), text);
                // Each file's path and first line are recorded for the failure message.
                described += join_path(dir, name) + ": " + text.substr(0, text.find('\n')) + "\n";
            };
            put("a.go", clause + (main ? main_body : "\nfunc A() {}\n"));
            if (rng() % 3 == 0) put("b.go", clause + "\nfunc B() {}\n");
            // These extra files must never make a directory a built main: a test file, constraints
            // ignore, tools and !go1.18, and an underscore name.
            if (rng() % 3 == 0) put("main_test.go", "package main\n" + main_body);
            if (rng() % 3 == 0) put("gen.go", "//go:build ignore\n\npackage main\n" + main_body);
            if (rng() % 3 == 0) put("tools.go", "//go:build tools\n\npackage tools\n");
            if (rng() % 3 == 0) put("old.go", "//go:build !go1.18\n\npackage other\n");
            if (rng() % 3 == 0) put("_skip.go", "package other\n");
        }
        std::set<std::string> expected = go_list_mains(root, modules);
        FileSet files = walk_fs(root, std::nullopt, false, {}, std::nullopt);
        std::set<std::string> found;
        for (const Module& m : find_modules(files).modules)
            for (const MainPackage& p : m.mains) found.insert(p.dir);
        EXPECT_EQ(found, expected) << "seed " << seed << " round " << round << "\n" << described;
    }
}

TEST(GoWorkspaces, UsedDirectoriesStayInTheRepository) {
    WorkFile w;
    w.uses = {"./api", "./api/", ".", "../shared", "../../out", "/abs", "C:\\x", "web\\app", "./a/../b"};
    EXPECT_EQ(used_dirs(w, "services"), (std::vector<std::string>{"services", "services/api", "services/b", "shared"}));
    EXPECT_EQ(used_dirs(w, ""), (std::vector<std::string>{"", "api", "b"}));
}

}  // namespace
}  // namespace tolvane::go
