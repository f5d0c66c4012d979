// Differential test: random trees with random .gitignore files, where git
// itself says which files are left once the rules apply.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <ftw.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fileset/virtual_files.h"
#include "fileset/walk.h"
#include "support/gitignore/gitignore.h"
#include "testing/scratch.h"

namespace tolvane {
namespace {
using namespace gitignore;
}
namespace gitignore {
namespace {

using testing::ScratchDir;

// Names for tree paths; several look like pattern syntax ("[a]", "#x", "!y", "**", "*", the
// trailing space in "x ") so that files which rules could read specially really exist on disk.
const std::vector<std::string> kNames = {"a",    "b",        "c",     "ab",  "x.py", "y.log", "foo", "bar",
                                         ".d",   "[a]",      "a b",   "#x",  "!y",   "build", "A",   "keep.log",
                                         "x ",   "foo.py",   "a.b.c", "**",  "*",    "ba"};
// Pieces for rule lines, mixing wildcards, character classes such as "[]a]" and "[!]]*", escapes
// and the same odd names, so rules can match them literally or as patterns.
const std::vector<std::string> kPieces = {"a",     "b",     "ab",    "foo",  "build", "*",      "**",    "?",
                                          "*.py",  "*.log", "x*",    "[ab]", "[!a]*", "a?",     "[a-c]", "\\*",
                                          "*b",    "b*",    "[[:alpha:]]*",  "\\[a]", ".d",   "a b",   "#x",
                                          "\\!y",  "keep.log", "a**",  "**b", "[]a]", "[!]]*", "x\\ ", "foo.py"};

// nftw callback: with FTW_DEPTH a directory's contents are visited before it, so remove() finds
// each directory already empty; FTW_PHYS keeps links from being followed.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// Empties the work tree between trials but keeps .git, so the repository and its empty
// info/exclude survive.
void clear_worktree(const std::string& root) {
    std::vector<std::string> names;
    if (DIR* d = opendir(root.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != ".." && name != ".git") names.push_back(name);
        }
        closedir(d);
    }
    for (const auto& name : names) nftw((root + "/" + name).c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// Draws one ignore line: about 4% are comments; others get an optional "!" or escaped "#", an
// optional leading "/", one to three segments, then an optional trailing "/", trailing spaces, an
// unclosed "[x" or a trailing backslash.
std::string random_line(std::mt19937& rng) {
    auto pct = [&](int p) { return std::uniform_int_distribution<int>(0, 99)(rng) < p; };
    auto pick = [&](const std::vector<std::string>& v) {
        return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
    };
    if (pct(4)) return "# " + pick(kPieces);
    std::string line;
    if (pct(18)) line += "!";
    else if (pct(3)) line += "\\#";
    if (pct(20)) line += "/";
    int segs = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int i = 0; i < segs; ++i) {
        if (i) line += "/";
        line += pick(pct(50) ? kPieces : kNames);
    }
    if (pct(22)) line += "/";
    if (pct(5)) line += "  ";
    if (pct(2)) line += "[x";
    if (pct(1)) line += "\\";
    return line;
}

// git's own answer for a tree: walk outermost first, a directory ignored by
// the rules in force hides everything below it; otherwise the file itself.
std::set<std::string> our_listing(const std::set<std::string>& files, const std::map<std::string, std::string>& ignores) {
    std::vector<ScopedRules> scoped;
    for (const auto& [path, text] : ignores) {
        // Each ignore file is scoped to the directory holding it; the root file gets "".
        size_t slash = path.rfind('/');
        scoped.push_back({slash == std::string::npos ? "" : path.substr(0, slash), RuleSet::parse(text)});
    }
    // Deepest first: applicable sets are ancestors of one another.
    std::vector<const ScopedRules*> order;
    for (const auto& s : scoped) order.push_back(&s);
    // Longer directory first; stable_sort keeps map order among equal lengths.
    std::stable_sort(order.begin(), order.end(),
                     [](const ScopedRules* a, const ScopedRules* b) { return a->dir.size() > b->dir.size(); });
    std::vector<Chain> chain(order.size());
    // Links each set to the next in that order, so for ignore files in "", "a" and "a/b" the chain
    // runs a/b, then a, then the root.
    for (size_t i = 0; i < order.size(); ++i) chain[i] = {order[i], i + 1 < order.size() ? &chain[i + 1] : nullptr};
    const Chain* first = chain.empty() ? nullptr : &chain[0];
    Work work({}, UINT64_MAX);
    std::set<std::string> kept;
    for (const std::string& f : files) {
        bool ignored = false;
        // Each proper prefix of f is tested as a directory, outermost first, stopping at the first
        // ignored one since git does not look inside an ignored directory; for "a/b/x.py" that is
        // "a", then "a/b", then the file itself.
        for (size_t slash = f.find('/'); slash != std::string::npos && !ignored; slash = f.find('/', slash + 1))
            ignored = decide(first, f.substr(0, slash), true, work) == Match::Ignore;
        if (!ignored) ignored = decide(first, f, false, work) == Match::Ignore;
        if (!ignored) kept.insert(f);
    }
    return kept;
}

TEST(GitignoreAgainstGit, RandomTreesAndRules) {
    if (ScratchDir::run("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
    // SCOPED_TRACE attaches the seed to every failure below, so a failing trial can be replayed.
    unsigned seed = testing::seed_from_env();
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with TOLVANE_SEED)");
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    ASSERT_EQ(ScratchDir::run(testing::git(dir.path(), "init -q")), 0);
    // An empty exclude file keeps only the generated .gitignore files in play.
    testing::write_file(dir.path(), ".git/info/exclude", "");

    size_t compared = 0;
    for (int trial = 0; trial < 300; ++trial) {
        clear_worktree(dir.path());
        // Paths of one to four components; a name is a file or a directory,
        // never both.
        std::set<std::string> files, dirs;
        // Between 20 and 45 draws; clashing draws are skipped, so the final file count varies.
        int count = std::uniform_int_distribution<int>(20, 45)(rng);
        for (int i = 0; i < count; ++i) {
            int depth = std::uniform_int_distribution<int>(1, 4)(rng);
            std::string p;
            for (int d = 0; d < depth; ++d) {
                if (d) p += "/";
                p += kNames[std::uniform_int_distribution<size_t>(0, kNames.size() - 1)(rng)];
            }
            // A path clashes if it is already a directory or one of its parents is already a file.
            bool clash = dirs.count(p) > 0;
            std::vector<std::string> parents;
            for (size_t s = p.find('/'); s != std::string::npos; s = p.find('/', s + 1)) parents.push_back(p.substr(0, s));
            for (const auto& parent : parents) clash = clash || files.count(parent) > 0;
            if (clash || p.size() >= 11 && p.substr(p.size() - 11) == ".gitignore") continue;
            files.insert(p);
            dirs.insert(parents.begin(), parents.end());
        }
        // The root always gets an ignore file; each other directory gets one with chance 1/4.
        std::vector<std::string> ignore_dirs = {""};
        for (const auto& d : dirs)
            if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) ignore_dirs.push_back(d);
        std::map<std::string, std::string> ignores;
        for (const auto& d : ignore_dirs) {
            std::string text;
            // One file in 20 starts with a UTF-8 byte order mark; one line end in ten is "\r\n",
            // and the last line's end is dropped half the time.
            if (std::uniform_int_distribution<int>(0, 19)(rng) == 0) text += "\xEF\xBB\xBF";
            int lines = std::uniform_int_distribution<int>(1, 8)(rng);
            for (int l = 0; l < lines; ++l) {
                text += random_line(rng);
                if (l + 1 < lines || std::uniform_int_distribution<int>(0, 1)(rng))
                    text += std::uniform_int_distribution<int>(0, 9)(rng) == 0 ? "\r\n" : "\n";
            }
            std::string path = d.empty() ? ".gitignore" : d + "/.gitignore";
            ignores[path] = text;
            // Ignore files join the tree, so they are written to disk and also compared, since
            // rules may ignore them too.
            files.insert(path);
        }
        for (const auto& f : files) {
            auto it = ignores.find(f);
            ASSERT_TRUE(testing::write_file(dir.path(), f, it == ignores.end() ? "" : it->second)) << f;
        }
        std::set<std::string> want = testing::git_untracked(dir.path());
        std::set<std::string> got = our_listing(files, ignores);
        // On a mismatch the report gives every ignore file's text and each path the two sides
        // disagree on.
        if (got != want) {
            std::string report;
            for (const auto& [path, text] : ignores) report += "--- " + path + "\n" + text + "\n";
            for (const auto& f : files)
                if (got.count(f) != want.count(f))
                    report += (want.count(f) ? "git keeps " : "git ignores ") + f + "\n";
            FAIL() << "trial " << trial << "\n" << report;
        }
        // The disk walk and a caller inventory of the same tree agree with git.
        FileSet walked = walk_fs(dir.path(), std::nullopt, false, {}, std::nullopt);
        std::set<std::string> walk_files;
        for (const auto& f : walked.files()) walk_files.insert(f.path);
        walk_files.erase(".git");
        EXPECT_EQ(walk_files, want) << "walk, trial " << trial;
        // Random lines may be invalid, so invalid-rule reports are the only issues allowed.
        for (const auto& i : walked.issues())
            EXPECT_NE(i.message.find(": invalid ignore rule on line "), std::string::npos) << i.message;
        std::vector<InventoryEntry> inventory;
        FileSet::Contents contents;
        // The inventory carries paths only; the ignore texts come in through contents.
        for (const auto& f : files) inventory.push_back({f, 0, false});
        for (const auto& [path, text] : ignores) contents.push_back({path, text});
        auto built = virtual_files(inventory, contents, {}, std::nullopt, 1 << 20, std::nullopt);
        ASSERT_TRUE(std::holds_alternative<FileSet>(built));
        std::set<std::string> listed;
        for (const auto& f : std::get<FileSet>(built).files()) listed.insert(f.path);
        EXPECT_EQ(listed, want) << "inventory, trial " << trial;
        // The EXPECTs above do not end the trial, so the rule texts are printed here once if any
        // of them failed.
        if (::testing::Test::HasFailure()) {
            std::string report;
            for (const auto& [path, text] : ignores) report += "--- " + path + "\n" + text + "\n";
            FAIL() << "trial " << trial << "\n" << report;
        }
        compared += files.size();
    }
    // Over 300 trials the generator must have produced at least 10,000 compared paths.
    EXPECT_GE(compared, 10000u);
}

}  // namespace
}  // namespace gitignore
}  // namespace tolvane
