/*
 * Tests virtual_files directly: how it rejects malformed inventory paths, contents and script
 * patterns, and how it drops symlinks and repeated pattern matches. It also tests .gitignore
 * handling: requests for missing ignore files, nested rules with negation, marker files that drop
 * a directory, depth limits, unusable or invalid ignore files, issue order and very deep paths.
 * build forwards an Input with no max_files. must unwraps the result or records a failure, and
 * paths and requested flatten a set into strings for comparison.
 */
#include "fileset/virtual_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

using Paths = std::vector<std::string>;

// Only files is required; the limit defaults high enough that no test content is refused unless
// the test lowers it.
struct Input {
    std::vector<InventoryEntry> files;
    FileSet::Contents contents;
    std::vector<std::string> patterns;
    std::optional<uint64_t> max_depth;
    uint64_t max_file_bytes = 1000;
};

std::variant<FileSet, std::string> build(Input in) {
    return virtual_files(std::move(in.files), std::move(in.contents), in.patterns, std::nullopt, in.max_file_bytes,
                         in.max_depth);
}

// On an error it records a failure and returns an empty set, so the test carries on to fail its
// own checks rather than throwing from std::get.
FileSet must(Input in) {
    auto r = build(std::move(in));
    if (auto* e = std::get_if<std::string>(&r)) {
        ADD_FAILURE() << *e;
        return std::get<FileSet>(virtual_files({}, {}, {}, std::nullopt, 1, std::nullopt));
    }
    return std::get<FileSet>(std::move(r));
}

// Entries of size 1 that are not symlinks.
std::vector<InventoryEntry> listed(const Paths& paths) {
    std::vector<InventoryEntry> out;
    for (const auto& p : paths) out.push_back({p, 1, false});
    return out;
}

Paths paths(const FileSet& fs) {
    Paths out;
    for (const auto& f : fs.files()) out.push_back(f.path);
    return out;
}

// The set is taken by non-const reference because next_round is called on it; each request becomes
// "path reason priority".
Paths requested(FileSet& fs) {
    Paths out;
    for (const auto& r : fs.next_round()) out.push_back(r.path + " " + r.reason + " " + std::to_string(r.priority));
    return out;
}

TEST(VirtualFiles, RejectedDescriptions) {
    const std::string bad = "file paths must be normalized repository-relative POSIX paths: ";
    struct Case {
        Input in;
        std::string error;
    };
    std::vector<Case> cases = {
        {{listed({"a/./b"})}, bad + "\"a/./b\""},
        {{listed({"a/../b"})}, bad + "\"a/../b\""},
        {{listed({"./a"})}, bad + "\"./a\""},
        {{listed({"/a"})}, bad + "\"/a\""},
        {{listed({"a\\b"})}, bad + "\"a\\\\b\""},
        {{listed({""})}, bad + "\"\""},
        {{listed({"a.py", "b.py", "a.py"})}, "duplicate file inventory path: a.py"},
        {{listed({"a.py"}), {{"b.py", "x"}}}, "content path is not present in the inventory: b.py"},
        {{listed({"a.py"}), {{"./a.py", "x"}}}, bad + "\"./a.py\""},
        {{listed({"a.py"}), {}, {"/x"}}, "invalid script pattern: /x"},
        {{listed({"a.py"}), {}, {"a/../b"}}, "invalid script pattern: a/../b"},
        {{listed({"a.py"}), {}, {""}}, "invalid script pattern: "},
        {{listed({"a.py"}), {}, {"app/[x"}}, "invalid script pattern \"app/[x\": unclosed character class"},
        // The first broken rule wins: paths before contents before patterns.
        {{listed({"a.py", "a.py"}), {{"zzz", "x"}}, {"/x"}}, "duplicate file inventory path: a.py"},
        // Entries are judged in the caller's order, whatever their byte order.
        {{listed({"z.py", "b.py", "z.py", "b.py"})}, "duplicate file inventory path: z.py"},
        {{listed({"b.py", "./a", "b.py"})}, bad + "\"./a\""},
        {{listed({"b.py", "b.py", "./a"})}, "duplicate file inventory path: b.py"},
        // Doubled and trailing "/" and NUL: "a/" would be a second "a".
        {{listed({"a//b"})}, bad + "\"a//b\""},
        {{listed({"a/"})}, bad + "\"a/\""},
        {{listed({std::string("a\0b", 3)})}, bad + "\"a\\0b\""},
        {{listed({"a/b/."})}, bad + "\"a/b/.\""},
        {{listed({"a/.."})}, bad + "\"a/..\""},
        // Ascending up to a repeat at the end.
        {{listed({"a.py", "b.py", "b.py"})}, "duplicate file inventory path: b.py"},
    };
    // Every case must fail, with exactly the expected message.
    for (auto& c : cases) {
        auto r = build(c.in);
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.error;
        EXPECT_EQ(std::get<std::string>(r), c.error);
    }
}

TEST(VirtualFiles, DotsInsideNamesAreNormalized) {
    // Listed out of byte order, too: the set is sorted either way.
    Paths odd = {"a/.../b", "...", ".a", "..a", "a.", "a/.b/..c", "a./b..", "a..b/.c"};
    FileSet fs = must({listed(odd)});
    std::sort(odd.begin(), odd.end());
    EXPECT_EQ(paths(fs), odd);
}

TEST(VirtualFiles, SymlinksAreKnownButNotListed) {
    Input in;
    in.files = {{"link.py", 3, true}, {"a.py", 3, false}};
    in.contents = {{"link.py", "abc"}, {"a.py", "def"}};
    FileSet fs = must(in);
    // The symlink is dropped from the listing, and its supplied content is dropped with it.
    EXPECT_EQ(paths(fs), (Paths{"a.py"}));
    ASSERT_EQ(fs.contents().size(), 1u);
    EXPECT_EQ(fs.contents()[0].first, "a.py");
}

TEST(VirtualFiles, ScriptPatternsWithoutRepeats) {
    Input in;
    in.files = listed({"app/x.py", "main.py"});
    in.patterns = {"app/*.py", "main.py", "app/*.py", "src/{a,b}.py"};
    FileSet fs = must(in);
    // Hints are only reported after enable_script_hints.
    fs.enable_script_hints();
    EXPECT_EQ(fs.hinted_scripts(""), (Paths{"app/x.py", "main.py"}));
}

TEST(VirtualFiles, MissingIgnoreFilesAreRequestedFirst) {
    Input in;
    in.files = listed({".gitignore", "build/x.py", "a/.gitignore", "node_modules/p/.gitignore", ".git/.gitignore",
                       "dist/PKG-INFO", "dist/.gitignore", "env/.gitignore", "deep/er/.gitignore"});
    // With depth 1, deep/er/ is beyond reach, so its ignore file is neither requested nor listed.
    in.max_depth = 1;
    FileSet fs = must(in);
    // node_modules/, .git/ and dist/ (which holds PKG-INFO) are skipped, so only three ignore
    // files are asked for, all at priority 0.
    EXPECT_EQ(requested(fs), (Paths{".gitignore ignore rules 0", "a/.gitignore ignore rules 0",
                                    "env/.gitignore ignore rules 0"}));
    EXPECT_TRUE(fs.has_ignore_requests());
    EXPECT_FALSE(fs.incomplete());
    // Nothing is filtered by rules not yet supplied.
    EXPECT_EQ(paths(fs), (Paths{".gitignore", "a/.gitignore", "build/x.py", "env/.gitignore"}));
}

TEST(VirtualFiles, IgnoreRulesPerDirectory) {
    Input in;
    in.files = listed({".gitignore", "build/x.py", "apps/web/.gitignore", "apps/web/build/x.py", "apps/api/build/y.py",
                       "dir/keep.py", "dir/other.py", "apps/web/local.txt", "local.txt", "vendor/.gitignore",
                       "vendor/a.py"});
    // The root rules drop build/ and vendor/ everywhere, so vendor/.gitignore is not asked for.
    // apps/web re-includes its own build/, and its "/local.txt" is anchored to apps/web, leaving
    // the root local.txt in.
    in.contents = {{".gitignore", "build/\ndir/\n!dir/keep.py\nvendor/\n"},
                   {"apps/web/.gitignore", "!build/\n/local.txt\n"}};
    FileSet fs = must(in);
    // A file under an ignored directory stays out whatever a later rule
    // says, and the ignore file of an ignored directory is not asked for.
    EXPECT_EQ(paths(fs), (Paths{".gitignore", "apps/web/.gitignore", "apps/web/build/x.py", "local.txt"}));
    EXPECT_TRUE(requested(fs).empty());
    EXPECT_FALSE(fs.incomplete());
}

TEST(VirtualFiles, MarkerDirectoriesAndDepth) {
    Input plain;
    plain.files = listed({"apps/web/build/x.py", "env/bin/activate", "env/y.py", "dist/z.py"});
    // A directory named build or dist stays. env/ is dropped because it holds bin/activate.
    EXPECT_EQ(paths(must(plain)), (Paths{"apps/web/build/x.py", "dist/z.py"}));
    Input marked = plain;
    marked.files.push_back({"apps/web/build/PKG-INFO", 1, false});
    // PKG-INFO marks apps/web/build, so that directory is dropped too.
    EXPECT_EQ(paths(must(marked)), (Paths{"dist/z.py"}));
    Input shallow;
    shallow.files = listed({".gitignore", "a.py", "sub/.gitignore", "sub/b.py"});
    shallow.contents = {{".gitignore", "*.txt\n"}, {"sub/.gitignore", "b.py\n"}};
    // Depth 0 drops everything under sub/, so sub/.gitignore is never applied; the root "*.txt"
    // matches nothing here.
    shallow.max_depth = 0;
    EXPECT_EQ(paths(must(shallow)), (Paths{".gitignore", "a.py"}));
}

TEST(VirtualFiles, UnusableIgnoreFiles) {
    const std::string lfs = "version https://git-lfs.github.com/spec/v1\noid sha256:0\n";
    struct Case {
        FileSet::Contents contents;
        uint64_t size;
        std::vector<FileIssue> issues;
        bool incomplete;
        bool applied;
        uint64_t limit = 20;
    };
    std::string exact(20, '#');
    // A 20-byte file starting with the rule "a.py", so it sits exactly at the limit; one more "#"
    // goes over.
    exact.replace(0, 6, "a.py\n#");
    const std::vector<Case> cases = {
        {{{".gitignore", "a.py\n"}}, 5, {}, false, true},
        {{{".gitignore", exact}}, 20, {}, false, true},
        {{{".gitignore", exact + "#"}}, 5, {}, true, false},
        {{{".gitignore", "a.py\n"}}, 21, {}, true, false},
        {{{".gitignore", std::nullopt}}, 5, {}, true, false},
        {{{".gitignore", lfs}}, 5, {{".gitignore", "Git LFS pointer does not contain the file content"}}, true, false, 100},
        {{{".gitignore", lfs.substr(0, 41)}}, 5, {}, false, false, 100},
        // Bytes, as git reads them: the line that is not UTF-8 is a rule too.
        {{{".gitignore", "a.py\n\xff\n"}}, 5, {}, false, true},
        {{{".gitignore", "b\n\n[x\na.py\nq\\"}},
         5,
         {{".gitignore", "invalid ignore rule on line 3: unclosed character class"},
          {".gitignore", "invalid ignore rule on line 5: trailing backslash escapes nothing"}},
         true,
         true},
    };
    for (const Case& c : cases) {
        Input in;
        in.files = {{".gitignore", c.size, false}, {"a.py", 1, false}};
        in.contents = c.contents;
        in.max_file_bytes = c.limit;
        FileSet fs = must(in);
        EXPECT_EQ(fs.issues(), c.issues);
        EXPECT_EQ(fs.incomplete(), c.incomplete);
        // When the rules apply, a.py is filtered out and only .gitignore remains.
        EXPECT_EQ(paths(fs).size(), c.applied ? 1u : 2u);
        // Each case supplies or withholds the content, so nothing is left to request.
        EXPECT_TRUE(requested(fs).empty());
    }
}

// Issues follow the byte-wise order of the ignore files although deeper
// files are read after their ancestors.
TEST(VirtualFiles, IssueOrder) {
    Input in;
    // "a/-b/.gitignore" sorts before "a/.gitignore" because '-' (0x2D) is below '.' (0x2E).
    in.files = listed({".gitignore", "a/-b/.gitignore", "a/.gitignore"});
    in.contents = {{".gitignore", "[x\n"}, {"a/-b/.gitignore", "[y\n"}, {"a/.gitignore", "[z\n"}};
    FileSet fs = must(in);
    Paths order;
    for (const auto& i : fs.issues()) order.push_back(i.path);
    EXPECT_EQ(order, (Paths{".gitignore", "a/-b/.gitignore", "a/.gitignore"}));
}

// A long chain of components is walked without recursion, and rules that
// begin with "**" decide each of its directories from its end.
TEST(VirtualFiles, VeryDeepPaths) {
    std::string deep;
    // 50,000 components, 100,000 bytes of path.
    for (int i = 0; i < 50000; ++i) deep += "d/";
    Input in;
    in.files = listed({".gitignore", deep + "x.py", deep + "y.log"});
    in.contents = {{".gitignore", "*.log\n**/foo\n!**/d\nd/**/q\n"}};
    EXPECT_EQ(paths(must(in)), (Paths{".gitignore", deep + "x.py"}));
}

}  // namespace
}  // namespace tolvane
