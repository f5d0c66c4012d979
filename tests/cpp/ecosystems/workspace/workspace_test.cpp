/*
 * Checks workspace discovery, from path helpers up to the merged root workspace. Filesystem cases
 * run in a TempDir. Inventory cases run on in-memory FileSets built through virtual_files, with
 * inventory holding paths only and repository also holding contents. discover_at_root feeds the
 * Python and Node root declarations into at_root, and at_root decides the workspace kind, its
 * members and its TL400, TL401 and TL402 diagnostics. uv member globs are expanded against
 * inventory directories, and Node patterns are read from package.json and pnpm-workspace.yaml.
 */
#include "ecosystems/workspace/workspace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ecosystems/node/ecosystem.h"
#include "ecosystems/python/ecosystem.h"
#include "fileset/virtual_files.h"

namespace tolvane::workspace {
namespace {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
public:
    // mkdtemp replaces XXXXXX in place, so templ holds the created path on success. On failure
    // path_ stays empty, which is why each test first asserts a non-empty path.
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "wspace-XXXXXX").string();
        path_ = ::mkdtemp(templ.data()) ? templ : std::string();
    }
    // The error_code overload of remove_all does not throw, so the destructor cannot throw. An
    // empty path is skipped, so a failed mkdtemp removes nothing.
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    // Creates missing parent directories first and writes the bytes unchanged in binary mode.
    // Returns the full path of the file.
    std::string write(const std::string& rel, std::string_view text) const {
        fs::path p = fs::path(path_) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    std::string mkdir(const std::string& rel) const {
        fs::path p = fs::path(path_) / rel;
        fs::create_directories(p);
        return p.string();
    }

private:
    std::string path_;
};

// Each Ancestor pairs a parent path with the root's path relative to it, nearest first. Input is
// cleaned lexically, so "./apps//web/" acts as "apps/web". ".", "" and "/" have no ancestors. For
// "a/../b/c" the walk stops at "a/..", because one more step would go above the "..".
TEST(LexicalAncestors, Table) {
    using List = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string root;
        List expected;
    };
    const Case cases[] = {
        {"apps/web", {{"apps", "web"}, {"", "apps/web"}}},
        {"./apps//web/", {{"apps", "web"}, {"", "apps/web"}}},
        {"web", {{"", "web"}}},
        {"/a/b/c", {{"/a/b", "c"}, {"/a", "b/c"}, {"/", "a/b/c"}}},
        {"/", {}},
        {".", {}},
        {"", {}},
        // Above a ".." the lexical parent is no ancestor at all.
        {"../x", {{"..", "x"}}},
        {"a/../b/c", {{"a/../b", "c"}, {"a/..", "b/c"}}},
        {"..", {}},
    };
    for (const Case& c : cases) {
        List got;
        for (const Ancestor& a : lexical_ancestors(c.root, kMaxAncestorLevels)) got.emplace_back(a.path, a.relative);
        EXPECT_EQ(got, c.expected) << c.root;
    }
}

// The root has 20 levels, /d0 to /d19. The last expected entry is /d0/d1/d2/d3 with a 16-part
// relative path, so the case holds only while kMaxAncestorLevels is 16.
TEST(LexicalAncestors, StopsAtTheLimit) {
    std::string root;
    for (int i = 0; i < 20; ++i) root += "/d" + std::to_string(i);
    std::vector<Ancestor> got = lexical_ancestors(root, kMaxAncestorLevels);
    ASSERT_EQ(got.size(), kMaxAncestorLevels);
    EXPECT_EQ(got.front().path, root.substr(0, root.rfind('/')));
    EXPECT_EQ(got.back().relative, "d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15/d16/d17/d18/d19");
    EXPECT_EQ(got.back().path, "/d0/d1/d2/d3");
}

// Matching ignores ASCII case ("[a-c]" matches "A") and leading "./" segments. "*" and "?" never
// cross "/", while "**" does. "*" matches a leading dot. An unclosed "[" or a bracket holding "/"
// never matches.
TEST(GlobMatches, Table) {
    struct Case {
        const char* pattern;
        const char* path;
        bool expected;
    };
    const Case cases[] = {
        {"packages/*", "packages/api", true},
        {"Packages/*", "packages/api", true},
        {"./././packages/*", "packages/api", true},
        {"packages/*", "packages/api/src", false},
        {"packages/**", "packages/api/src", true},
        {"packages/a?i", "packages/api", true},
        {"packages?api", "packages/api", false},
        {"*", ".venv", true},
        {"packages/api", "packages/api2", false},
        {".packages/*", "packages/api", false},
        {"packages/[", "packages/[", false},
        {"packages[/]api", "packages/api", false},
        {"packages/[a-c]pi", "packages/Api", true},
    };
    for (const Case& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.path), c.expected) << c.pattern << " " << c.path;
}

// "." comes first. The rest sorts bytewise ("-" < "." < "B" < "a"), and duplicates are removed.
TEST(SortMembers, RootFirstThenBytewiseWithoutRepeats) {
    std::vector<std::string> m{"b", "-x", ".", "a", "B", ".", "a", "a/b", ".a"};
    sort_members(m);
    EXPECT_EQ(m, (std::vector<std::string>{".", "-x", ".a", "B", "a", "a/b", "b"}));
}

// The start directory counts ("packages" finds itself), but the root's own pyproject.toml is not
// returned. Only regular files count, so the directory at src and the FIFO at deep are skipped,
// and the walk from deep yields api, then packages.
TEST(ManifestAncestors, DeepestFirstRegularFilesOnly) {
    TempDir t;
    ASSERT_FALSE(t.path().empty());
    t.write("pyproject.toml", "");
    t.write("packages/pyproject.toml", "");
    t.write("packages/api/pyproject.toml", "");
    t.mkdir("packages/api/src/pyproject.toml");  // a directory, not a file
    t.mkdir("packages/api/src/deep");
    ASSERT_EQ(::mkfifo((t.path() + "/packages/api/src/deep/pyproject.toml").c_str(), 0600), 0);

    EXPECT_EQ(manifest_ancestors(t.path(), "packages/api/src/deep", "pyproject.toml"),
              (std::vector<std::string>{"packages/api", "packages"}));
    EXPECT_EQ(manifest_ancestors(t.path(), "packages", "pyproject.toml"), (std::vector<std::string>{"packages"}));
    EXPECT_EQ(manifest_ancestors(t.path(), "packages/api", "package.json"), (std::vector<std::string>{}));
}

// package.json patterns are trimmed, and non-strings and blanks are dropped, with the rest sorted
// and deduplicated. The object form reads "packages". A "workspaces" value of another type gives
// an empty list, while a missing file, a non-object, invalid JSON or invalid bytes give nullopt.
// Patterns from both files merge sorted, and a "!" negation is kept as written.
TEST(ReadNodeWorkspacePatterns, Table) {
    struct Case {
        const char* package_json;  // nullptr: no file
        const char* pnpm_yaml;     // nullptr: no file
        std::optional<std::vector<std::string>> expected;
    };
    using V = std::vector<std::string>;
    const Case cases[] = {
        {nullptr, nullptr, std::nullopt},
        {R"({"name": "x"})", nullptr, std::nullopt},
        // The package.json reader of discovery: patterns trimmed, empty ones
        // dropped (matching trims them anyway).
        {R"({"workspaces": ["b/*", 3, "a/*", "b/*", " c ", " "]})", nullptr, V{"a/*", "b/*", "c"}},
        {R"({"workspaces": {"packages": ["x/*"], "nohoist": ["y"]}})", nullptr, V{"x/*"}},
        {R"({"workspaces": {"nohoist": ["y"]}})", nullptr, V{}},
        {R"({"workspaces": "apps/*"})", nullptr, V{}},
        {R"({"workspaces": null})", nullptr, V{}},
        {R"(["workspaces"])", nullptr, std::nullopt},
        {R"({"workspaces": ["a/*"],)", nullptr, std::nullopt},
        {"{\"workspaces\": [\"\xff\"]}", nullptr, std::nullopt},
        {nullptr, "packages:\n  - 'apps/*'\n  - libs/*\n", V{"apps/*", "libs/*"}},
        {nullptr, "# nothing listed\n", V{}},
        {nullptr, "packages:\n  - \xff\n", std::nullopt},
        {R"({"workspaces": ["!apps/old", "apps/*"]})", "packages: ['libs/*', 'apps/*']\n",
         V{"!apps/old", "apps/*", "libs/*"}},
    };
    for (const Case& c : cases) {
        TempDir t;
        ASSERT_FALSE(t.path().empty());
        if (c.package_json) t.write("package.json", c.package_json);
        if (c.pnpm_yaml) t.write("pnpm-workspace.yaml", c.pnpm_yaml);
        EXPECT_EQ(read_node_workspace_patterns(t.path()), c.expected)
            << (c.package_json ? c.package_json : "-") << " | " << (c.pnpm_yaml ? c.pnpm_yaml : "-");
    }
}

// Both files are FIFOs with no writer. The reader must return nullopt rather than wait on them.
TEST(ReadNodeWorkspacePatterns, FifosAreUnreadableNotBlocking) {
    TempDir t;
    ASSERT_FALSE(t.path().empty());
    ASSERT_EQ(::mkfifo((t.path() + "/package.json").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((t.path() + "/pnpm-workspace.yaml").c_str(), 0600), 0);
    EXPECT_EQ(read_node_workspace_patterns(t.path()), std::nullopt);
}

// Each path becomes an entry of size 10 with no contents, so these FileSets serve only path-based
// logic. std::get throws if virtual_files returns its other alternative.
FileSet inventory(std::vector<std::string> paths) {
    std::vector<InventoryEntry> files;
    for (auto& p : paths) files.push_back({p, 10, false});
    return std::get<FileSet>(virtual_files(std::move(files), {}, {}, std::nullopt, 100, std::nullopt));
}

// Only a named manager gets a package_manager, and its other fields are fixed. Without one,
// package_manager stays unset.
node::RawNodeWorkspace node_workspace(std::string root, std::vector<std::string> members,
                                      std::vector<std::string> unmatched, std::optional<std::string> manager) {
    node::RawNodeWorkspace w;
    w.root = std::move(root);
    w.members = std::move(members);
    w.unmatched_patterns = std::move(unmatched);
    if (manager) w.package_manager = node::RawPackageManager{*manager, "lockfile", std::nullopt, false};
    return w;
}

// The workspace at the root as the driver builds it from Python's and
// Node's declarations.
AtRoot discover_at_root(FileSet& files, const node::RawNodeDiscovery& nd, bool python, bool node) {
    // The Python declaration goes first, then the Node one. Each is added only when its flag is on
    // and that ecosystem reports a root workspace.
    std::vector<eco::Declared> declared;
    if (python)
        if (std::optional<eco::Declared> d = python::root_workspace(files)) declared.push_back(std::move(*d));
    if (node)
        if (std::optional<eco::Declared> d = node::root_workspace(nd)) declared.push_back(std::move(*d));
    return at_root(std::move(declared));
}

// Only workspaces rooted at "" count. The first one, pnpm, decides the kind and members, and the
// later npm one changes nothing. "" becomes "." and members are sorted. Each unmatched glob gives
// one TL402 at ".". There is no pyproject.toml, so Python adds nothing.
TEST(DiscoverAtRoot, NodeWorkspaceAtTheRoot) {
    FileSet files = inventory({"package.json", "apps/web/package.json", "libs/x/package.json"});
    node::RawNodeDiscovery nd;
    nd.workspaces.push_back(node_workspace("apps/web", {"apps/web/x"}, {"nothing/*"}, "yarn"));
    nd.workspaces.push_back(node_workspace("", {"libs/x", "", "apps/web"}, {"docs/*", "tools/*"}, "pnpm"));
    nd.workspaces.push_back(node_workspace("", {"other"}, {"other/*"}, "npm"));

    AtRoot got = discover_at_root(files, nd, true, true);
    ASSERT_TRUE(got.workspace);
    EXPECT_EQ(got.workspace->kind, "pnpm");
    EXPECT_EQ(got.workspace->path, ".");
    EXPECT_EQ(got.workspace->members, (std::vector<std::string>{".", "apps/web", "libs/x"}));
    ASSERT_EQ(got.diagnostics.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(got.diagnostics[i].code, "TL402");
        EXPECT_EQ(got.diagnostics[i].path, ".");
    }
    EXPECT_EQ(got.diagnostics[0].message, "workspace members glob `docs/*` matched nothing");
    EXPECT_EQ(got.diagnostics[1].message, "workspace members glob `tools/*` matched nothing");

    // Without a package manager the kind falls back to "node".
    nd.workspaces[1].package_manager.reset();
    EXPECT_EQ(discover_at_root(files, nd, true, true).workspace->kind, "node");

    AtRoot off = discover_at_root(files, nd, true, false);
    EXPECT_FALSE(off.workspace);
    EXPECT_TRUE(off.diagnostics.empty());

    nd.workspaces.erase(nd.workspaces.begin() + 1, nd.workspaces.end());
    EXPECT_FALSE(discover_at_root(files, nd, true, true).workspace);
}

}  // namespace
}  // namespace tolvane::workspace

namespace tolvane::workspace {
namespace {

using Texts = std::vector<std::string>;

// Every directory that is a proper prefix of some path appears once, sorted bytewise, so "a-b"
// comes before "a/b" since "-" is below "/". A top-level file adds nothing.
TEST(InventoryDirs, EveryProperPrefixOnce) {
    FileSet files = inventory({"a-b/x", "a/b/c.py", "a/b/d/e.py", "a/f.py", "top.py", "z/y/x/w.txt"});
    EXPECT_EQ(inventory_dirs(files), (Texts{"a", "a-b", "a/b", "a/b/d", "z", "z/y", "z/y/x"}));
    EXPECT_EQ(inventory_dirs(inventory({"only.py"})), Texts{});
}

// Every member-expansion diagnostic is expected at ".", the workspace root.
std::vector<std::pair<std::string, std::string>> codes_and_messages(const std::vector<Diagnostic>& list) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Diagnostic& d : list) {
        EXPECT_EQ(d.path, ".");
        out.emplace_back(d.code, d.message);
    }
    return out;
}

TEST(ExpandMembers, Table) {
    using Diags = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        Texts files;
        python::UvWorkspace patterns;
        Texts members;
        Diags diagnostics;
    };
    const Texts repo{"pyproject.toml",         "packages/a/pyproject.toml", "packages/b/README.md",
                     "packages/c/pyproject.toml", ".venv/x/pyproject.toml",   "libs/pyproject.toml",
                     "libs/inner/pyproject.toml"};
    auto tl400 = [](std::string d) { return std::pair{std::string("TL400"), "workspace member `" + d + "` is missing a pyproject.toml"}; };
    auto tl402 = [](std::string p) { return std::pair{std::string("TL402"), "workspace members glob `" + p + "` matched nothing"}; };
    const Case cases[] = {
        {repo, {Texts{"packages/*"}, std::nullopt}, {".", "packages/a", "packages/c"}, {tl400("packages/b")}},
        {repo, {Texts{"Packages/*"}, Texts{"packages/b"}}, {".", "packages/a", "packages/c"}, {}},
        {repo, {Texts{"packages/c", "./packages/*", "packages/c"}, Texts{"packages/[", "PACKAGES/A"}},
         {".", "packages/c"}, {tl400("packages/b")}},
        {repo, {Texts{".venv/*", "*/x", "docs/*"}, std::nullopt}, {"."}, {tl402(".venv/*"), tl402("*/x"), tl402("docs/*")}},
        {repo, {Texts{"libs/[", "libs", "libs/**"}, std::nullopt}, {".", "libs", "libs/inner"}, {tl402("libs/[")}},
        {repo, {Texts{"**"}, Texts{"packages", "packages/*"}}, {".", "libs", "libs/inner"}, {}},
        {repo, {std::nullopt, Texts{"libs"}}, {"."}, {}},
        {repo, {Texts{}, std::nullopt}, {"."}, {}},
        {{"pyproject.toml"}, {Texts{"*"}, std::nullopt}, {"."}, {tl402("*")}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        MemberExpansion got = expand_members(inventory(c.files), c.patterns);
        EXPECT_EQ(got.members, c.members) << "case " << i;
        EXPECT_EQ(codes_and_messages(got.diagnostics), c.diagnostics) << "case " << i;
    }
}

TEST(UvMember, CandidatesAreManifestDirectoriesOnTheWayDown) {
    TempDir t;
    ASSERT_FALSE(t.path().empty());
    t.write("packages/api/pyproject.toml", "");
    t.mkdir("packages/api/src/deep");
    t.write("packages/old/pyproject.toml", "");
    t.write("tools/pyproject.toml", "");
    t.mkdir("tools/x");
    struct Case {
        const char* relative;
        python::UvWorkspace patterns;
        bool member;
    };
    const Case cases[] = {
        {"packages/api", {Texts{"packages/*"}, std::nullopt}, true},
        {"packages/api/src/deep", {Texts{"packages/*"}, std::nullopt}, true},
        {"packages/api/src", {Texts{"Packages/API"}, std::nullopt}, true},
        {"packages/api", {Texts{"packages/*"}, Texts{"packages/api"}}, false},
        {"packages/api", {std::nullopt, std::nullopt}, false},
        {"packages/api", {Texts{}, std::nullopt}, false},
        {"packages/api", {Texts{"packages/[", "packages"}, std::nullopt}, false},
        // Only a directory holding a pyproject.toml can be the member.
        {"packages/api/src", {Texts{"packages/api/src"}, std::nullopt}, false},
        {"tools/x", {Texts{"tools", "tools/x"}, Texts{"tools/x"}}, true},
        {"tools/x", {Texts{"tools/*"}, std::nullopt}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(uv_member(t.path(), c.relative, c.patterns), c.member) << c.relative;
}

}  // namespace
}  // namespace tolvane::workspace

namespace tolvane::workspace {
namespace {

// An inventory whose every file has the given content.
FileSet repository(std::vector<std::pair<std::string, std::string>> files) {
    // Entries are sorted by path before being handed over. Each size equals its text length, so
    // the inventory agrees with the stored contents.
    std::sort(files.begin(), files.end());
    std::vector<InventoryEntry> entries;
    FileSet::Contents contents;
    for (auto& [path, text] : files) {
        entries.push_back({path, text.size(), false});
        contents.emplace_back(path, text);
    }
    return std::get<FileSet>(virtual_files(std::move(entries), std::move(contents), {}, std::nullopt, 1 << 20,
                                           std::nullopt));
}

const char* const kRootWithMembers = "[project]\nname='r'\n[tool.uv.workspace]\nmembers=['packages/*', 'Libs/*']\n";

// Every directory under packages/ with a pyproject.toml is a member. That holds even for d, whose
// "members = 3" is invalid and draws no diagnostic. b and -c declare their own workspace and get
// TL401 at their own paths. libs/y has no manifest and gives TL400 at ".". All of these are
// errors. With Python off there is no workspace.
TEST(DiscoverAtRoot, UvWorkspace) {
    FileSet files = repository({
        {"pyproject.toml", kRootWithMembers},
        {"packages/b/pyproject.toml", "[tool.uv.workspace]\n"},
        {"packages/a/pyproject.toml", "[project]\nname='a'\n"},
        {"packages/-c/pyproject.toml", "[tool.uv]\nworkspace = {members = ['x']}\n"},
        {"packages/d/pyproject.toml", "[tool.uv.workspace]\nmembers = 3\n"},
        {"libs/z/pyproject.toml", ""},
        {"libs/y/main.py", ""},
    });
    AtRoot got = discover_at_root(files, {}, true, true);
    ASSERT_TRUE(got.workspace);
    EXPECT_EQ(*got.workspace, (Workspace{"uv", ".", true, {".", "libs/z", "packages/-c", "packages/a", "packages/b",
                                                             "packages/d"}}));
    std::vector<std::tuple<std::string, std::string, std::string>> diags;
    for (const Diagnostic& d : got.diagnostics) diags.emplace_back(d.code, d.path.value_or("-"), d.message);
    const std::string nested = "nested workspace: member declares its own [tool.uv.workspace]";
    EXPECT_EQ(diags, (decltype(diags){{"TL400", ".", "workspace member `libs/y` is missing a pyproject.toml"},
                                      {"TL401", "packages/-c", nested},
                                      {"TL401", "packages/b", nested}}));
    for (const Diagnostic& d : got.diagnostics) EXPECT_EQ(d.severity, "error");

    EXPECT_FALSE(discover_at_root(files, {}, false, true).workspace);
}

// The root table alone decides. A [tool.uv.workspace] table, even empty or holding only exclude,
// gives a uv workspace of just ".", since no glob reaches "a". A [tool.uv] table without workspace
// gives none, and so does a root file that fails on syntax or on a type. None of these cases
// reports a diagnostic.
TEST(DiscoverAtRoot, RootTableDecidesTheUvWorkspace) {
    struct Case {
        const char* root;
        std::optional<Workspace> expected;
    };
    const Case cases[] = {
        {"[tool.uv.workspace]\n", Workspace{"uv", ".", true, {"."}}},
        {"[project]\nname='r'\n[tool.uv.workspace]\nexclude=['x']\n", Workspace{"uv", ".", true, {"."}}},
        {"[tool.uv]\ndev-dependencies=[]\n", std::nullopt},
        {"[tool.uv.workspace]\nmembers=['a'\n", std::nullopt},
        {"[project]\nname=1\n[tool.uv.workspace]\n", std::nullopt},
    };
    for (const Case& c : cases) {
        FileSet files = repository({{"pyproject.toml", c.root}, {"a/pyproject.toml", ""}});
        AtRoot got = discover_at_root(files, {}, true, true);
        EXPECT_EQ(got.workspace, c.expected) << c.root;
        EXPECT_TRUE(got.diagnostics.empty()) << c.root;
    }
}

// With both ecosystems on, the kind is "mixed" and the members are the sorted union, with "py/a"
// once though both list it. Node's unmatched glob is still reported. Turning one ecosystem off
// leaves the other's own kind and member list.
TEST(DiscoverAtRoot, MixedWorkspaceJoinsBothMemberLists) {
    FileSet files = repository({
        {"pyproject.toml", "[tool.uv.workspace]\nmembers=['py/*']\n"},
        {"py/a/pyproject.toml", ""},
        {"package.json", "{}"},
        {"web/x/package.json", "{}"},
    });
    node::RawNodeDiscovery nd;
    nd.workspaces.push_back(node_workspace("", {"", "web/x", "py/a"}, {"none/*"}, "npm"));
    AtRoot got = discover_at_root(files, nd, true, true);
    ASSERT_TRUE(got.workspace);
    EXPECT_EQ(*got.workspace, (Workspace{"mixed", ".", true, {".", "py/a", "web/x"}}));
    ASSERT_EQ(got.diagnostics.size(), 1u);
    EXPECT_EQ(got.diagnostics[0].message, "workspace members glob `none/*` matched nothing");

    EXPECT_EQ(discover_at_root(files, nd, false, true).workspace, (Workspace{"npm", ".", true, {".", "py/a", "web/x"}}));
    EXPECT_EQ(discover_at_root(files, nd, true, false).workspace, (Workspace{"uv", ".", true, {".", "py/a"}}));
}

}  // namespace
}  // namespace tolvane::workspace
