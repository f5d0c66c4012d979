/*
 * Exercises the FileSet that virtual_files builds from an inventory. It covers the request reason
 * and priority request_kind gives each path, the tiers and caps of requests() after reads, the
 * max_files budget, and the byte, LFS, UTF-8 and withheld checks that mark a set incomplete. It
 * also covers directory queries, reads beneath a directory handle, application filter
 * normalisation and lossy UTF-8 repair. Most tests build a set with inventory(), call read_str on
 * the paths, then inspect requests(), is_pending() and incomplete().
 */
#include "fileset/fileset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "fileset/virtual_files.h"
#include "scan/driver.h"

namespace tolvane {
namespace {

// Each path gets an entry of size 10 that is not a symlink, with no script patterns, a 100-byte
// per-file limit and no depth limit; std::get throws if virtual_files returned an error string
// instead of a set.
FileSet inventory(std::vector<std::string> paths, FileSet::Contents contents = {},
                  std::optional<uint64_t> max_files = std::nullopt) {
    std::vector<InventoryEntry> files;
    for (auto& p : paths) files.push_back({p, 10, false});
    auto built = virtual_files(std::move(files), std::move(contents), {}, max_files, 100, std::nullopt);
    return std::get<FileSet>(std::move(built));
}

// Lower priority numbers are more urgent: ignore rules 0, manifests 10, runtime metadata 20,
// configuration 30, script hints 40.
TEST(RequestKind, Table) {
    struct Case {
        const char* path;
        const char* reason;
        uint32_t priority;
    };
    const Case cases[] = {
        {".gitignore", "ignore rules", 0},
        {"a/b/.gitignore", "ignore rules", 0},
        {"setup.py", "application manifest", 10},
        {"pyproject.toml", "application manifest", 10},
        {"requirements-dev.txt", "application manifest", 10},
        {"x/requirements/base.txt", "application manifest", 10},
        // A requirements/ directory directly under a project, the root's too:
        // the files its reader reads, and no deeper ones.
        {"requirements/base.txt", "application manifest", 10},
        {"x/requirements/old/base.txt", "application configuration", 30},
        {"requirements/base.in", "application configuration", 30},
        {"requirements.in", "application configuration", 30},
        {"apps/web/.nvmrc", "runtime metadata", 20},
        {".tool-versions", "runtime metadata", 20},
        {"src/main.py", "script discovery hint", 40},
        {"vite.config.ts", "script discovery hint", 40},
        {"manage.py", "script discovery hint", 40},
        {"tsconfig.json", "application configuration", 30},
        {"package.json", "application manifest", 10},
        {"pnpm-workspace.yaml", "application manifest", 10},
        {"go.mod", "application manifest", 10},
        {"a/App.csproj", "application manifest", 10},
    };
    for (const Case& c : cases) {
        RequestKind k = request_kind(c.path);
        EXPECT_EQ(k.reason, c.reason) << c.path;
        EXPECT_EQ(k.priority, c.priority) << c.path;
    }
    // Matching is on the final component's suffix and is case-sensitive: "Main.PY" fails, and
    // ".py" on a directory name does not make "dir.py/file" a script.
    EXPECT_TRUE(is_script("py"));
    EXPECT_TRUE(is_script("archive.tar.ts"));
    EXPECT_FALSE(is_script("Main.PY"));
    EXPECT_FALSE(is_script("dir.py/file"));
}

TEST(FileSetVirtual, MissingContentQueuesOnlyWhatMayBeAsked) {
    // No contents are supplied, so every read finds nothing.
    FileSet fs = inventory({"manage.py", "setup.py", "src/main.py", "tsconfig.json", "vite.config.ts"});
    for (const char* p : {"manage.py", "setup.py", "src/main.py", "tsconfig.json", "vite.config.ts", "unlisted.py"})
        EXPECT_FALSE(fs.read_str(p)) << p;
    EXPECT_FALSE(fs.is_pending("src/main.py"));  // a plain script is not asked for
    EXPECT_FALSE(fs.is_pending("unlisted.py"));
    // Content that has not been asked for yet does not make the set incomplete.
    EXPECT_FALSE(fs.incomplete());
    std::vector<FileRequest> r = fs.requests();
    // setup.py at 10 beats tsconfig.json at 30 and manage.py and vite.config.ts at 40, so only it
    // is returned.
    ASSERT_EQ(r.size(), 1u);  // only the most urgent tier
    EXPECT_EQ(r[0], (FileRequest{"setup.py", "application manifest", 10}));
    // allow_script makes the plain script askable, and the read after it queues the script as
    // pending.
    fs.allow_script("src/main.py");
    fs.read_str("src/main.py");
    EXPECT_TRUE(fs.is_pending("src/main.py"));
}

TEST(FileSetVirtual, TiersAndLimits) {
    std::vector<std::string> paths;
    // The numbers run from 100 to 199 so that byte order matches numeric order: the first 64 in
    // sorted order are p100 to p163.
    for (int i = 0; i < 100; ++i) paths.push_back("p" + std::to_string(100 + i) + "/package.json");
    for (int i = 0; i < 20; ++i) paths.push_back("s" + std::to_string(i) + ".config.js");
    FileSet fs = inventory(paths);
    for (auto& p : paths) fs.read_str(p);
    auto r = fs.requests();
    // Manifests fill the round up to a cap of 64, and none of the twenty priority-40 config files
    // appear.
    ASSERT_EQ(r.size(), 64u);
    EXPECT_EQ(r.front().path, "p100/package.json");
    EXPECT_EQ(r.back().path, "p163/package.json");

    std::vector<std::string> scripts(paths.begin() + 100, paths.end());
    FileSet only_scripts = inventory(scripts);
    for (auto& p : scripts) only_scripts.read_str(p);
    // With no manifests, the 20 script-hint files give 16 requests, a smaller cap for that tier.
    EXPECT_EQ(only_scripts.requests().size(), 16u);
}

TEST(FileSetVirtual, MaxFilesBudget) {
    std::vector<std::string> paths;
    FileSet::Contents supplied;
    for (int i = 0; i < 20; ++i) paths.push_back("d" + std::to_string(i) + "/setup.py");
    // Setups d10 to d16 arrive with one byte of content each, using 7 of the budget of 10.
    for (int i = 0; i < 7; ++i) supplied.emplace_back("d" + std::to_string(10 + i) + "/setup.py", std::string("x"));
    std::sort(supplied.begin(), supplied.end());
    FileSet seven = inventory(paths, supplied, 10);
    for (auto& p : paths) seven.read_str(p);
    // 10 − 7 supplied leaves room for exactly 3 requests, and nothing is yet missing.
    EXPECT_EQ(seven.requests().size(), 3u);
    EXPECT_FALSE(seven.incomplete());

    // d17 to d19 are withheld with nullopt. They still count against the budget, so 7 + 3 = 10
    // leaves no requests, and the withheld content makes the set incomplete.
    for (int i = 0; i < 3; ++i) supplied.emplace_back("d" + std::to_string(17 + i) + "/setup.py", std::nullopt);
    std::sort(supplied.begin(), supplied.end());
    FileSet ten = inventory(paths, supplied, 10);
    for (auto& p : paths) ten.read_str(p);
    EXPECT_TRUE(ten.requests().empty());
    EXPECT_TRUE(ten.incomplete());
}

TEST(FileSetVirtual, ContentChecks) {
    // A full pointer: the pointer line followed by an oid line.
    std::string lfs = std::string(kLfsPointerLine) + "\noid sha256:abc\n";
    FileSet::Contents c = {
        {"a.txt", std::string(100, 'a')},
        {"b.txt", std::string(101, 'b')},
        {"lfs.txt", lfs},
        {"short.txt", std::string(kLfsPointerLine.substr(0, 41))},
        {"bad.txt", std::string("\xff\xfe")},
        {"withheld.txt", std::nullopt},
    };
    std::sort(c.begin(), c.end());
    struct Case {
        const char* path;
        bool read;
    };
    // a.txt is exactly the 100-byte cap and reads; b.txt is one over; the LFS pointer, invalid
    // UTF-8 and withheld content are refused. A fresh set per case ties incomplete() to that
    // single read.
    for (Case k : {Case{"a.txt", true}, Case{"short.txt", true}, Case{"b.txt", false}, Case{"lfs.txt", false},
                   Case{"bad.txt", false}, Case{"withheld.txt", false}}) {
        FileSet fs = inventory({"a.txt", "b.txt", "bad.txt", "lfs.txt", "short.txt", "withheld.txt"}, c);
        EXPECT_EQ(fs.read_str(k.path).has_value(), k.read) << k.path;
        EXPECT_EQ(fs.incomplete(), !k.read) << k.path;
    }
}

TEST(FileSetQueries, DirsWithAndUnder) {
    FileSet fs = inventory({"apps/web-x/package.json", "apps/web/package.json", "apps/web/src/a.ts", "package.json",
                            "xpackage.json"});
    // The root appears as "", "xpackage.json" does not count because the whole component must
    // match, and the result is sorted.
    EXPECT_EQ(fs.dirs_with("package.json"), (std::vector<std::string>{"", "apps/web", "apps/web-x"}));
    std::vector<std::string> under;
    for (auto& e : fs.under("apps/web")) under.push_back(e.path);
    // "apps/web-x" shares the prefix "apps/web" but is not beneath it.
    EXPECT_EQ(under, (std::vector<std::string>{"apps/web/package.json", "apps/web/src/a.ts"}));
    // under returns a first/last range; the empty path spans all five entries.
    EXPECT_EQ(fs.under("").last - fs.under("").first, 5);
    // "." is not accepted as a name for the root.
    EXPECT_TRUE(fs.under(".").empty());
}

TEST(ReadBeneath, CapAndNonRegularFiles) {
    char dir[] = "/tmp/tolvane-read-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string base = dir;
    {
        std::ofstream(base + "/exact", std::ios::binary) << std::string(kDiskReadCap, 'x');
        std::ofstream(base + "/over", std::ios::binary) << std::string(kDiskReadCap + 1, 'x');
    }
    fs::Fd d = fs::open_directory(base);
    auto read = [&](const char* rel) { return fs::read_beneath(d.get(), rel, fs::Links::Refuse, kDiskReadCap); };
    using S = fs::ReadResult::Status;
    EXPECT_EQ(read("exact").bytes.size(), kDiskReadCap);
    EXPECT_EQ(read("over").status, S::TooLarge);
    // A refused file still reports its real size, here one past the cap.
    EXPECT_EQ(read("over").size, kDiskReadCap + 1);
    EXPECT_EQ(read("missing").status, S::Missing);
    // An empty relative path names the directory handle itself.
    EXPECT_EQ(read("").status, S::NotRegular);  // a directory
    ASSERT_EQ(mkfifo((base + "/fifo").c_str(), 0600), 0);
    EXPECT_EQ(read("fifo").status, S::NotRegular);  // returns at once: never waits for a writer
    for (const char* n : {"/exact", "/over", "/fifo"}) unlink((base + n).c_str());
    rmdir(dir);
}

TEST(ApplicationFilter, Normalisation) {
    FileSet fs = inventory({"api/main.py", "api/v1/x.py", "root.py"});
    struct Case {
        const char* requested;
        const char* origin;
        const char* filter;  // nullptr: a diagnostic instead
        const char* code;
    };
    // Requested paths are resolved against origin: separators "\\" become "/", "./" and trailing
    // "/" drop, and ".." folds. Absolute paths, drive paths and anything climbing above the root
    // give TL501; a file or an unlisted directory gives TL500.
    const Case cases[] = {
        {"api", "", "api", nullptr},
        {"./api/", "", "api", nullptr},
        {"api\\v1", "", "api/v1", nullptr},
        {"a/..", "", "", nullptr},
        {".", "", "", nullptr},
        {"v1", "api", "api/v1", nullptr},
        {".", "api", "api", nullptr},
        {"/srv/app", "", nullptr, "TL501"},
        {"C:\\app", "", nullptr, "TL501"},
        {"../x", "", nullptr, "TL501"},
        {"a/../..", "", nullptr, "TL501"},
        {"..foo", "", nullptr, "TL501"},
        {"root.py", "", nullptr, "TL500"},  // a file is not a directory
        {"nothere", "", nullptr, "TL500"},
    };
    for (const Case& c : cases) {
        scan::ApplicationFilter f = scan::application_filter(c.requested, c.origin, fs);
        if (c.filter) {
            ASSERT_TRUE(f.filter) << c.requested;
            EXPECT_EQ(*f.filter, c.filter) << c.requested;
            EXPECT_FALSE(f.diagnostic);
        } else {
            EXPECT_FALSE(f.filter) << c.requested;
            ASSERT_TRUE(f.diagnostic) << c.requested;
            EXPECT_EQ(f.diagnostic->code, c.code) << c.requested;
            // The diagnostic quotes the path as requested, in backticks, not the normalised form.
            EXPECT_NE(f.diagnostic->message.find(std::string("`") + c.requested + "`"), std::string::npos);
        }
    }
    FileSet empty = inventory({});
    // With no files, not even the root counts as a directory, so "." is TL500.
    EXPECT_EQ(scan::application_filter(".", ".", empty).diagnostic->code, "TL500");
}

TEST(LossyUtf8, ReplacesInvalidSequences) {
    // Each invalid byte becomes U+FFFD, encoded EF BF BD, and valid bytes around it stay.
    EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(lossy_utf8("caf\xc3\xa9"), "caf\xc3\xa9");
    // A lone two-byte prefix of a three-byte sequence collapses into a single replacement.
    EXPECT_EQ(lossy_utf8("\xe2\x82"), "\xEF\xBF\xBD");
    // A surrogate encoding and a five-byte form must both come out as valid UTF-8.
    EXPECT_TRUE(is_valid_utf8(lossy_utf8("\xed\xa0\x80 \xf8\x88\x80\x80\x80")));
}

}  // namespace
}  // namespace tolvane
