#include "fileset/walk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/scratch.h"

namespace tolvane {
namespace {

using testing::ScratchDir;
using testing::write_file;

std::vector<std::string> paths(const FileSet& fs) {
    std::vector<std::string> out;
    for (const auto& f : fs.files()) out.push_back(f.path);
    return out;
}

FileSet walk(const std::string& root, std::optional<uint64_t> max_files = std::nullopt, bool follow = false,
             std::vector<std::string> extra = {}, std::optional<uint64_t> max_depth = std::nullopt) {
    return walk_fs(root, max_files, follow, extra, max_depth);
}

using Paths = std::vector<std::string>;

TEST(Walk, RootThatIsNotADirectory) {
    ScratchDir d;
    write_file(d.path(), "file", "x");
    for (const std::string& root : {d.path() + "/file", d.path() + "/missing"}) {
        FileSet fs = walk(root);
        EXPECT_TRUE(fs.files().empty());
        ASSERT_EQ(fs.issues().size(), 1u);
        EXPECT_EQ(fs.issues()[0], (FileIssue{root, "scan root does not exist or is not a directory",
                                             FileIssueKind::RootUnavailable}));
        EXPECT_FALSE(fs.budget_exceeded());
        EXPECT_FALSE(fs.incomplete());
    }
}

TEST(Walk, DirectoryFilterAndSizes) {
    ScratchDir d;
    const std::string r = d.path();
    for (const char* f : {".hidden/config.toml", ".git/HEAD", "pkg.egg-info/PKG-INFO", "node_modules/x/index.js",
                          "Node_Modules/x.js", "a/__pycache__/m.pyc", "venv/lib.py", "build/PKG-INFO", "build/x.py",
                          "dist/bin/activate", "dist/y.py", "env/z.py", "sub/build/ok.py", "site-packages/s.py",
                          ".venv/a", ".tox/b", ".mypy_cache/c", "main.py"})
        write_file(r, f, "");
    write_file(r, "sizes/seven", "1234567");
    // env/ without a marker is walked; a marker that is itself a directory counts.
    mkdir((r + "/sub/env").c_str(), 0755);
    mkdir((r + "/sub/env/pyvenv.cfg").c_str(), 0755);
    write_file(r, "sub/env/hidden.py", "");
    FileSet fs = walk(r);
    EXPECT_EQ(paths(fs), (Paths{".hidden/config.toml", "Node_Modules/x.js", "env/z.py", "main.py", "sizes/seven",
                                "sub/build/ok.py"}));
    EXPECT_TRUE(fs.issues().empty());
}

// The walk takes no sizes; a read learns the size from its own descriptor,
// and the cap holds to the byte: a file of exactly the cap is read, one
// byte more is not and leaves the set incomplete.
TEST(Walk, SizeIsLearntWhenRead) {
    ScratchDir d;
    write_file(d.path(), "exact.txt", std::string(kDiskReadCap, 'x'));
    write_file(d.path(), "over.txt", std::string(kDiskReadCap + 1, 'x'));
    FileSet fs = walk(d.path());
    EXPECT_EQ(paths(fs), (Paths{"exact.txt", "over.txt"}));
    EXPECT_EQ(fs.read_str("exact.txt").value_or("").size(), kDiskReadCap);
    EXPECT_FALSE(fs.incomplete());
    EXPECT_EQ(fs.read_str("over.txt"), std::nullopt);
    EXPECT_TRUE(fs.incomplete());
}

TEST(Walk, BudgetAndDepth) {
    ScratchDir d;
    const std::string r = d.path();
    for (const char* f : {"a.py", "b.py", "c/d.py", "c/e/f.py"}) write_file(r, f, "");
    struct Case {
        std::optional<uint64_t> max_files, max_depth;
        Paths expected;
        bool budget;
    };
    const std::vector<Case> cases = {
        {0, std::nullopt, {}, true},
        {4, std::nullopt, {"a.py", "b.py", "c/d.py", "c/e/f.py"}, false},
        {3, std::nullopt, {"a.py", "b.py", "c/d.py"}, true},
        {std::nullopt, 0, {"a.py", "b.py"}, false},
        {std::nullopt, 1, {"a.py", "b.py", "c/d.py"}, false},
        {2, 1, {"a.py", "b.py"}, true},
    };
    for (const Case& c : cases) {
        FileSet fs = walk(r, c.max_files, false, {}, c.max_depth);
        EXPECT_EQ(paths(fs), c.expected);
        EXPECT_EQ(fs.budget_exceeded(), c.budget);
    }
}

// The budget follows walk order: entries by name, a directory's contents
// before the next entry, so "a/x" comes before "a.txt".
TEST(Walk, BudgetFollowsNameOrderDepthFirst) {
    ScratchDir d;
    for (const char* f : {"a.txt", "a/x", "b"}) write_file(d.path(), f, "");
    EXPECT_EQ(paths(walk(d.path(), 1)), (Paths{"a/x"}));
    EXPECT_EQ(paths(walk(d.path(), 2)), (Paths{"a.txt", "a/x"}));
}

TEST(Walk, IgnoreFilesAtEveryLevelAndPrecedence) {
    ScratchDir d;
    const std::string r = d.path();
    write_file(r, ".gitignore", "*.log\nbuild/\n/top.txt\n");
    write_file(r, "apps/web/.gitignore", "!build/\n!keep.log\n");
    write_file(r, ".git/info/exclude", "secret.txt\nexcluded.txt\n");
    write_file(r, "sub/.gitignore", "!excluded.txt\n");
    write_file(r, ".customignore", "*.md\n");
    for (const char* f : {"a.log", "top.txt", "x/top.txt", "build/x.py", "apps/web/build/x.py", "apps/web/keep.log",
                          "apps/web/other.log", "secret.txt", "sub/excluded.txt", "excluded.txt", "README.md",
                          "docs/guide.md"})
        write_file(r, f, "");
    EXPECT_EQ(paths(walk(r, std::nullopt, false, {".customignore"})),
              (Paths{".customignore", ".gitignore", "apps/web/.gitignore", "apps/web/build/x.py", "apps/web/keep.log",
                     "sub/.gitignore", "sub/excluded.txt", "x/top.txt"}));
    // Without the extra name, its rules do not apply; names that would reach
    // outside a directory are skipped.
    Paths plain = paths(walk(r, std::nullopt, false, {"", ".", "..", "../x", "a/b"}));
    EXPECT_NE(std::find(plain.begin(), plain.end(), "README.md"), plain.end());
}

TEST(Walk, BadIgnoreLinesAreIssuesAndTheRestApplies) {
    ScratchDir d;
    write_file(d.path(), ".gitignore", "a.py\n\n[oops\nb.py\n");
    for (const char* f : {"a.py", "b.py", "c.py"}) write_file(d.path(), f, "");
    FileSet fs = walk(d.path());
    EXPECT_EQ(paths(fs), (Paths{".gitignore", "c.py"}));
    ASSERT_EQ(fs.issues().size(), 1u);
    EXPECT_EQ(fs.issues()[0].path, ".gitignore");
    EXPECT_EQ(fs.issues()[0].message, ".gitignore: invalid ignore rule on line 3: unclosed character class");
}

TEST(Walk, LfsPointerIgnoreFile) {
    ScratchDir d;
    std::string pointer = "version https://git-lfs.github.com/spec/v1\noid sha256:abc\nsize 12\n";
    write_file(d.path(), "sub/.gitignore", pointer);
    write_file(d.path(), "short/.gitignore", pointer.substr(0, 41));
    FileSet fs = walk(d.path());
    EXPECT_EQ(paths(fs), (Paths{"short/.gitignore", "sub/.gitignore"}));
    EXPECT_EQ(fs.issues(), (std::vector<FileIssue>{{"sub/.gitignore", "Git LFS pointer does not contain the file content"}}));
    EXPECT_TRUE(fs.incomplete());
}

TEST(Walk, NonUtf8Names) {
    ScratchDir d;
    write_file(d.path(), "ok.py", "");
    write_file(d.path(), "bad\xff.py", "");
    write_file(d.path(), "dir\xfe/inner.py", "");
    FileSet fs = walk(d.path());
    EXPECT_EQ(paths(fs), (Paths{"ok.py"}));
    EXPECT_EQ(fs.issues(), (std::vector<FileIssue>{{"bad\xEF\xBF\xBD.py", "path is not valid UTF-8"},
                                                   {"dir\xEF\xBF\xBD/inner.py", "path is not valid UTF-8"}}));
}

TEST(Walk, SymbolicLinks) {
    ScratchDir outside, d;
    const std::string r = d.path();
    write_file(outside.path(), "secret.py", "");
    write_file(r, "real/a.py", "");
    write_file(r, "real/sub/b.py", "");
    symlink("real/a.py", (r + "/link.py").c_str());
    symlink((outside.path() + "/secret.py").c_str(), (r + "/out.py").c_str());
    symlink(outside.path().c_str(), (r + "/outdir").c_str());
    symlink("real", (r + "/alias").c_str());
    symlink("nowhere", (r + "/dangling.py").c_str());
    symlink("..", (r + "/real/sub/up").c_str());

    FileSet off = walk(r);
    EXPECT_EQ(paths(off), (Paths{"real/a.py", "real/sub/b.py"}));
    EXPECT_TRUE(off.issues().empty());

    FileSet on = walk(r, std::nullopt, true);
    // Each directory is entered once, by the first route in name order:
    // "real" was walked as "alias".
    EXPECT_EQ(paths(on), (Paths{"alias/a.py", "alias/sub/b.py", "link.py"}));
    // The dangling link and the link back to a directory being walked are
    // reported; nothing leads outside or loops.
    std::vector<std::string> messages;
    Paths at;
    for (const auto& i : on.issues()) {
        at.push_back(i.path);
        messages.push_back(i.message);
    }
    EXPECT_EQ(at, (Paths{"alias/sub/up", "dangling.py"}));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "directory loop: alias/sub/up leads back to one of its parent directories");
    EXPECT_EQ(messages[1].rfind("cannot follow symbolic link dangling.py: ", 0), 0u) << messages[1];
}

TEST(Walk, SymlinkedIgnoreFileIsNotFollowed) {
    ScratchDir d;
    write_file(d.path(), "rules", "*.py\n");
    symlink("rules", (d.path() + "/.gitignore").c_str());
    write_file(d.path(), "a.py", "");
    FileSet fs = walk(d.path());
    EXPECT_EQ(paths(fs), (Paths{"a.py", "rules"}));
    ASSERT_EQ(fs.issues().size(), 1u);
    EXPECT_EQ(fs.issues()[0].message, "ignore file .gitignore is a symbolic link and is not read");
}

// FIFOs, sockets and the like are passed over without being opened: a FIFO
// opened for reading would wait for a writer forever.
TEST(Walk, SpecialFilesNeverBlock) {
    ScratchDir d;
    const std::string r = d.path();
    write_file(r, "a.py", "");
    ASSERT_EQ(mkfifo((r + "/pipe").c_str(), 0644), 0);
    mkdir((r + "/sub").c_str(), 0755);
    ASSERT_EQ(mkfifo((r + "/sub/.gitignore").c_str(), 0644), 0);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock = r + "/sock";
    if (s >= 0 && sock.size() < sizeof addr.sun_path) {
        std::strcpy(addr.sun_path, sock.c_str());
        bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    symlink("pipe", (r + "/pipe-link").c_str());
    for (bool follow : {false, true}) {
        FileSet fs = walk(r, std::nullopt, follow);
        EXPECT_EQ(paths(fs), (Paths{"a.py"}));
        ASSERT_EQ(fs.issues().size(), 1u);
        EXPECT_EQ(fs.issues()[0].message, "ignore file sub/.gitignore is not a regular file");
    }
    if (s >= 0) close(s);
}

TEST(Walk, UnreadableDirectoryIsAnIssue) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    ScratchDir d;
    write_file(d.path(), "locked/a.py", "");
    write_file(d.path(), "b.py", "");
    chmod((d.path() + "/locked").c_str(), 0);
    FileSet fs = walk(d.path());
    chmod((d.path() + "/locked").c_str(), 0755);
    EXPECT_EQ(paths(fs), (Paths{"b.py"}));
    ASSERT_EQ(fs.issues().size(), 1u);
    EXPECT_EQ(fs.issues()[0].message.rfind("cannot open directory locked: ", 0), 0u);
}

// Builds a chain of `depth` directories named "d", each holding a file "f"
// that sorts after the directory, so every level is revisited after its
// subtree. Paths this long cannot be named from the root, hence openat.
void deep_chain(const std::string& root, int depth) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        close(openat(fd, "f", O_CREAT | O_WRONLY, 0644));
        mkdirat(fd, "d", 0755);
        int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    if (fd >= 0) close(fd);
}

TEST(Walk, TenThousandDeep) {
    ScratchDir d;
    deep_chain(d.path(), 10000);
    FileSet fs = walk(d.path());
    // Down to PATH_MAX: "d/" 2,047 times and "f" is 4,095 bytes, the longest
    // path kept; the directory below which the rest is left out is named.
    ASSERT_EQ(fs.files().size(), 2048u);
    size_t longest = 0;
    for (const auto& f : fs.files()) longest = std::max(longest, f.path.size());
    EXPECT_EQ(longest, 4095u);
    ASSERT_EQ(fs.issues().size(), 1u);
    EXPECT_EQ(fs.issues()[0].path.size(), 4095u);
    FileSet capped = walk(d.path(), std::nullopt, false, {}, 5);
    EXPECT_EQ(capped.files().size(), 6u);
}

// Directories entered through links cannot be found again through "..";
// past the window of open descriptors they are reopened from an ancestor.
TEST(Walk, DeepChainOfLinkedDirectories) {
    ScratchDir d;
    const std::string r = d.path();
    const int n = 150;
    write_file(r, ".gitignore", "/store/\n");
    for (int i = 0; i < n; ++i) {
        std::string dir = "store/n" + std::to_string(i);
        write_file(r, dir + "/f", "");
        write_file(r, dir + "/z", "");
        if (i + 1 < n) symlink(("../n" + std::to_string(i + 1)).c_str(), (r + "/" + dir + "/next").c_str());
    }
    symlink("store/n0", (r + "/start").c_str());
    FileSet fs = walk(r, std::nullopt, true);
    Paths expected{".gitignore"};
    std::string prefix = "start";
    for (int i = 0; i < n; ++i) {
        expected.push_back(prefix + "/f");
        expected.push_back(prefix + "/z");
        prefix += "/next";
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths(fs), expected);
    EXPECT_TRUE(fs.issues().empty());
}

// Listing order never depends on the order the directory is read in.
TEST(Walk, FilesComeOutInByteOrder) {
    ScratchDir d;
    for (const char* f : {"b", "B", "a-b/x", "a/x", "a.b", "\xc3\xa9", "_", "~"}) write_file(d.path(), f, "");
    EXPECT_EQ(paths(walk(d.path())), (Paths{"B", "_", "a-b/x", "a.b", "a/x", "b", "~", "\xc3\xa9"}));
}

}  // namespace
}  // namespace tolvane
