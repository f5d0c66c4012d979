/*
 * Tests Node package discovery over in-memory file sets built by repo, which lists every path and
 * supplies content only where given. Each test calls discover, then looks up packages by
 * directory, technology signals by name and errors as path: message text. Together they pin down
 * file ownership, where a nearer Python or Node project claims its files, and evidence ordering.
 * They also cover dependency matching that ignores case, unreadable manifests and workspace files,
 * workspaces, and vite inherited from a workspace root. The final test checks ownership against a
 * brute-force walk up from each file over random trees.
 */
#include "ecosystems/node/discovery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>

namespace tolvane::node {
namespace {

using Texts = std::vector<std::string>;
// The leading control character keeps these markers distinct from any fixture text; repo turns
// them into special entries rather than content.
constexpr const char* kMissing = "\x01missing";  // listed, content never supplied (a request)
constexpr const char* kBroken = "\x01broken";    // listed, content unusable (no request)

// An inventory; every file's content as given, or kMissing / kBroken.
FileSet repo(const std::map<std::string, std::string>& files) {
    // Every path goes into files with its content's size; contents gets an entry only for real
    // text or, for kBroken, nullopt, so a kMissing file is listed with no content entry at all.
    FileSet::VirtualParts parts;
    for (const auto& [path, content] : files) {
        parts.files.push_back(FileEntry{path, content.size()});
        if (content == kBroken)
            parts.contents.emplace_back(path, std::nullopt);
        else if (content != kMissing)
            parts.contents.emplace_back(path, content);
    }
    return FileSet::virtual_set(std::move(parts));
}

// Builds the set and runs discovery in one step, for tests that need no FileSet of their own.
RawNodeDiscovery discover_repo(const std::map<std::string, std::string>& files) {
    FileSet fs = repo(files);
    return discover(fs);
}

// Finds the package at exactly dir; when none matches it records a test failure and still returns
// the first package so the test can go on.
const RawNodePackage& package(const RawNodeDiscovery& d, std::string_view dir) {
    for (const RawNodePackage& p : d.packages)
        if (p.dir == dir) return p;
    ADD_FAILURE() << "no package " << dir;
    return d.packages.front();
}

// Returns null when the package has no signal of that name, which tests use to assert absence.
const RawTechnologySignal* signal(const RawNodePackage& p, std::string_view name) {
    for (const RawTechnologySignal& s : p.technologies)
        if (s.name == name) return &s;
    return nullptr;
}

// A language's sources, as its technology's evidence.
Texts evidence_of(const RawNodePackage& p, std::string_view name) {
    // An absent technology yields an empty list, so callers can compare without a null check.
    const RawTechnologySignal* s = signal(p, name);
    return s ? s->evidence : Texts{};
}

// Flattens errors into path: message strings in discovery's order, for comparisons and failure
// messages.
Texts error_texts(const RawNodeDiscovery& d) {
    Texts out;
    for (const auto& e : d.errors) out.push_back(e.path + ": " + e.message);
    return out;
}

TEST(NodeDiscovery, PackagesOwnershipAndVite) {
    FileSet fs = repo({
        {"package.json", R"({"name": "root"})"},
        {"src/main.ts", ""},
        {"api/pyproject.toml", ""},
        {"api/app.py", ""},
        {"api/static/app.js", ""},
        {"web/package.json", R"({"name": "web", "devDependencies": {"vite": "^5.0.0"}})"},
        {"web/index.html", ""},
        {"web/vite.config.ts", ""},
        {"web/config/vite.config.ts", ""},
        {"web/src/deep/App.TSX", ""},
        {"web/tools/pyproject.toml", ""},
        {"web/tools/x.js", ""},
    });
    RawNodeDiscovery d = discover(fs);
    // The streamed text is built only when the assertion fails, so [0] is read only when errors is
    // non-empty.
    EXPECT_TRUE(d.errors.empty()) << error_texts(d)[0];
    // Packages come ordered by directory, root first; api and web/tools have no package.json and
    // form no Node package, yet their Python manifests still claim their files.
    ASSERT_EQ(d.packages.size(), 2u);
    EXPECT_EQ(d.packages[0].dir, "");
    EXPECT_EQ(d.packages[1].dir, "web");

    const RawNodePackage& root = d.packages[0];
    EXPECT_EQ(root.manifest_path, "package.json");
    EXPECT_EQ(evidence_of(root, "typescript"), Texts{"src/main.ts"});
    EXPECT_TRUE(evidence_of(root, "javascript").empty());  // api/ and web/ own their files
    EXPECT_EQ(root.language.language, "typescript");
    EXPECT_EQ(root.name, "root");

    const RawNodePackage& web = d.packages[1];
    EXPECT_EQ(web.manifest_path, "web/package.json");
    // Only the vite.config.ts directly in web counts as a config file; the one under web/config
    // does not, though it is still a source.
    EXPECT_EQ(web.config_files, Texts{"web/vite.config.ts"});
    EXPECT_EQ(web.index_html, "web/index.html");
    // Configuration files are sources too, in sub-directories as well.
    EXPECT_EQ(evidence_of(web, "typescript"),
              (Texts{"web/config/vite.config.ts", "web/src/deep/App.TSX", "web/vite.config.ts"}));
    EXPECT_TRUE(evidence_of(web, "javascript").empty());
    EXPECT_EQ(web.vite.config_files, Texts{"web/vite.config.ts"});
    // Dependency, index.html and a config file are all present here; package c in the next test
    // lacks index.html and is not standalone.
    EXPECT_TRUE(web.vite.has_dependency && web.vite.has_index_html && web.vite.standalone);
    const RawTechnologySignal* vite = signal(web, "vite");
    ASSERT_TRUE(vite);
    EXPECT_EQ(vite->kind, "build-tool");
    // Evidence is sorted text with a prefix per source: config file, declared dependency with its
    // group and version, marker file and qualification.
    EXPECT_EQ(vite->evidence, (Texts{"config:web/vite.config.ts", "devDependencies:vite@^5.0.0",
                                     "marker:web/index.html", "qualification:standalone"}));
}

TEST(NodeDiscovery, LanguageAndDependencySignals) {
    std::map<std::string, std::string> files = {
        {"a/package.json", R"({"dependencies": {"React": "^18", "@SvelteJS/kit": "2", "solid-js": "1"},
                              "devDependencies": {"typescript": "5"}})"},
        {"b/package.json", R"({})"},
        {"b/jsconfig.json", ""},
        {"b/lib/x.js", ""},
        {"b/lib/y.MJS", ""},
        {"b/lib/z.json", ""},
        {"c/package.json", R"({"dependencies": {"@inertiajs/react": "1", "@inertiajs/vite": "1", "vite": "5"}})"},
        {"c/tsconfig.json", ""},
        {"c/vite.config.mts", ""},
        {"c/next.config.js", ""},
        {"c/Next.config.js", ""},
    };
    // Forty TypeScript sources f100.ts through f139.ts; three-digit numbers keep them in lexical
    // order, and evidence is not cut short below 42 entries.
    for (int i = 0; i < 40; ++i) files["c/src/f" + std::to_string(100 + i) + ".ts"] = "";
    files["c/src/a.js"] = "";
    RawNodeDiscovery d = discover_repo(files);

    const RawNodePackage& a = package(d, "a");
    // A declared typescript dependency alone is language evidence, recorded as
    // dependency:typescript without its version.
    EXPECT_EQ(evidence_of(a, "typescript"), Texts{"dependency:typescript"});
    EXPECT_EQ(a.language.language, "typescript");
    std::vector<std::pair<std::string, std::string>> kinds;
    for (const auto& s : a.technologies) kinds.emplace_back(s.name, s.kind);
    // Dependency names match whatever their case (React, @SvelteJS/kit), and signals come sorted
    // by name; the kit package maps to sveltekit as a framework.
    EXPECT_EQ(kinds, (std::vector<std::pair<std::string, std::string>>{{"react", "ui"},
                                                                       {"solid-js", "ui"},
                                                                       {"sveltekit", "framework"},
                                                                       {"typescript", "language"}}));
    EXPECT_EQ(signal(a, "react")->evidence, Texts{"dependencies:React@^18"});

    const RawNodePackage& b = package(d, "b");
    EXPECT_EQ(b.language.language, "javascript");
    EXPECT_FALSE(b.language.has_typescript);
    // z.json is not a source; jsconfig.json is both a config file and javascript evidence, and
    // .MJS counts despite its case.
    EXPECT_EQ(evidence_of(b, "javascript"), (Texts{"b/jsconfig.json", "b/lib/x.js", "b/lib/y.MJS"}));
    EXPECT_EQ(b.config_files, Texts{"b/jsconfig.json"});

    const RawNodePackage& c = package(d, "c");
    // Next.config.js with a capital N is not a config file, yet it is still listed below as a
    // javascript source.
    EXPECT_EQ(c.config_files, (Texts{"c/next.config.js", "c/tsconfig.json", "c/vite.config.mts"}));
    EXPECT_EQ(evidence_of(c, "typescript").size(), 42u);  // 40 sources, tsconfig.json, vite.config.mts
    EXPECT_EQ(signal(c, "typescript")->evidence.size(), 42u);
    EXPECT_EQ(signal(c, "javascript")->evidence, (Texts{"c/Next.config.js", "c/next.config.js", "c/src/a.js"}));
    EXPECT_FALSE(signal(c, "nextjs"));  // a configuration file alone is no framework
    // Not standalone, since c has no index.html.
    EXPECT_FALSE(c.vite.standalone);
    EXPECT_EQ(signal(c, "vite")->evidence, (Texts{"config:c/vite.config.mts", "dependencies:vite@5"}));
    // Every @inertiajs package is listed; the adapter is the name after the scope, and
    // @inertiajs/vite sets has_vite_plugin instead of adding an adapter.
    EXPECT_EQ(c.inertia.packages, (Texts{"@inertiajs/react", "@inertiajs/vite"}));
    EXPECT_EQ(c.inertia.adapters, Texts{"react"});
    EXPECT_TRUE(c.inertia.has_vite_plugin && c.inertia.present);
    EXPECT_EQ(signal(c, "inertia")->kind, "integration");
    // One evidence entry per @inertiajs package.
    EXPECT_EQ(signal(c, "inertia")->evidence.size(), 2u);
}

TEST(NodeDiscovery, UnreadableFiles) {
    // Three manifests: one broken, one never supplied, one whose root is an array; two pnpm
    // workspace files, likewise broken and missing.
    RawNodeDiscovery d = discover_repo({
        {"web/package.json", kBroken},
        {"web/node_modules_dep.ts", ""},
        {"docs/package.json", kMissing},
        {"pnpm-workspace.yaml", kBroken},
        {"x/pnpm-workspace.yaml", kMissing},
        {"bad/package.json", "[1]"},
    });
    // Errors are ordered by path; broken content and the array root yield errors, while missing
    // content yields none.
    EXPECT_EQ(error_texts(d), (Texts{"bad/package.json: package.json root must be an object",
                                     "pnpm-workspace.yaml: " + std::string(kPnpmWorkspaceUnavailable),
                                     "web/package.json: " + std::string(kPackageJsonUnavailable)}));
    // Every listed package.json makes a package, even when it could not be read.
    ASSERT_EQ(d.packages.size(), 3u);
    const RawNodePackage& web = package(d, "web");
    EXPECT_FALSE(web.manifest_valid);
    // node_modules_dep.ts is a plain file name, not a node_modules directory, so it stays a source
    // of web.
    EXPECT_EQ(evidence_of(web, "typescript"), Texts{"web/node_modules_dep.ts"});
    EXPECT_EQ(signal(web, "typescript")->evidence.size(), 1u);
    // Both workspace files form a workspace though neither could be read.
    EXPECT_EQ(d.workspaces.size(), 2u);
}

TEST(NodeDiscovery, Workspaces) {
    RawNodeDiscovery d = discover_repo({
        {"package.json", R"({"workspaces": ["packages/*", "."], "packageManager": "yarn@4.1.0"})"},
        {"pnpm-workspace.yaml", "packages:\n  - 'apps/*'\n  - '!apps/internal'\n  - docs/*\n  - ../out\n"},
        {"apps/web/package.json", "{}"},
        {"apps/internal/package.json", "{}"},
        {"packages/ui/package.json", "{}"},
        {"tools/package.json", R"({"workspaces": {"packages": ["*"]}})"},
        {"tools/pnpm-lock.yaml", ""},
        {"lonely/pnpm-workspace.yaml", "# nothing here\n"},
    });
    // Workspaces are ordered by root directory: the repository root, lonely, tools.
    ASSERT_EQ(d.workspaces.size(), 3u);
    const RawNodeWorkspace& root = d.workspaces[0];
    EXPECT_EQ(root.root, "");
    EXPECT_EQ(root.sources, (Texts{"package.json", "pnpm-workspace.yaml"}));
    // Patterns from both sources, sorted, keeping the negation and the rejected ../out.
    EXPECT_EQ(root.patterns, (Texts{"!apps/internal", ".", "../out", "apps/*", "docs/*", "packages/*"}));
    // The "." pattern makes the root itself a member; apps/internal is left out by its negation.
    EXPECT_EQ(root.members, (Texts{"", "apps/web", "packages/ui"}));
    EXPECT_EQ(root.unmatched_patterns, Texts{"docs/*"});
    ASSERT_TRUE(root.package_manager);
    EXPECT_EQ(root.package_manager->name, "yarn");
    EXPECT_TRUE(root.root_has_manifest);

    const RawNodeWorkspace& lonely = d.workspaces[1];
    EXPECT_EQ(lonely.root, "lonely");
    // A workspace file alone makes a workspace even with no package.json beside it.
    EXPECT_FALSE(lonely.root_has_manifest);
    EXPECT_TRUE(lonely.members.empty());

    const RawNodeWorkspace& tools = d.workspaces[2];
    EXPECT_EQ(tools.sources, Texts{"tools/package.json"});
    // Patterns are the workspace's own directory's, which is tested as ".",
    // which a lone "*" matches.
    EXPECT_EQ(tools.members, Texts{"tools"});
    EXPECT_EQ(tools.package_manager->name, "yarn");  // the root's field wins over the nearer lock file

    // The ../out error is reported against package.json although the pattern comes from
    // pnpm-workspace.yaml.
    EXPECT_EQ(error_texts(d), (Texts{"lonely/pnpm-workspace.yaml: missing root `packages` key",
                                     "package.json: invalid workspace glob `../out`: pattern escapes the "
                                     "workspace root"}));
    EXPECT_TRUE(package(d, "").declares_workspaces);
    // The candidates for tools hold only the root's declared manager, not the pnpm its own lock
    // file would suggest.
    EXPECT_EQ(package(d, "tools").package_manager_candidates, Texts{"yarn"});
}

TEST(NodeDiscovery, ViteHoistedToTheWorkspaceRoot) {
    // The root declares vite as Vite; apps/web has a config and index.html, apps/own declares vite
    // itself, apps/plain has no config, apps/deep only a nested one, and other is outside every
    // workspace.
    RawNodeDiscovery d = discover_repo({
        {"package.json", R"({"workspaces": ["apps/*", "apps/nested/*", "tools/*"],
                               "devDependencies": {"Vite": "^5", "react": "18", "typescript": "5"}})"},
        {"apps/web/package.json", "{}"},
        {"apps/web/vite.config.ts", ""},
        {"apps/web/index.html", ""},
        {"apps/own/package.json", R"({"dependencies": {"vite": "4"}})"},
        {"apps/own/vite.config.js", ""},
        {"apps/plain/package.json", "{}"},
        {"apps/plain/index.html", ""},
        {"apps/deep/package.json", "{}"},
        {"apps/deep/config/vite.config.ts", ""},
        {"other/package.json", "{}"},
        {"other/vite.config.ts", ""},
        // Also a member of a nested workspace without vite: the outer root's
        // vite counts.
        {"apps/nested/package.json", R"({"workspaces": ["*"]})"},
        {"apps/nested/a/package.json", "{}"},
        {"apps/nested/a/vite.config.ts", ""},
        // Each workspace's patterns are its own directory's: both list
        // tools/x, and the nearer root's vite wins.
        {"tools/package.json", R"({"workspaces": ["*"], "dependencies": {"vite": "6"}})"},
        {"tools/x/package.json", "{}"},
        {"tools/x/vite.config.ts", ""},
    });
    const RawNodePackage& web = package(d, "apps/web");
    // The inherited dependency keeps the root's spelling and marks its origin in the evidence
    // text.
    ASSERT_TRUE(web.vite.inherited);
    EXPECT_EQ(web.vite.inherited->manifest_path, "package.json");
    EXPECT_EQ(web.vite.inherited->evidence, "devDependencies:Vite@^5 (workspace root)");
    // With the inherited dependency, apps/web qualifies as standalone just as if it declared vite
    // itself.
    EXPECT_TRUE(web.vite.has_dependency && web.vite.standalone);
    EXPECT_EQ(signal(web, "vite")->evidence,
              (Texts{"config:apps/web/vite.config.ts", "devDependencies:Vite@^5 (workspace root)",
                     "marker:apps/web/index.html", "qualification:standalone"}));

    const RawNodePackage& own = package(d, "apps/own");
    EXPECT_FALSE(own.vite.inherited);
    EXPECT_EQ(signal(own, "vite")->evidence, (Texts{"config:apps/own/vite.config.js", "dependencies:vite@4"}));

    // No inheritance without a config file directly in the package directory, nor for a package
    // outside every workspace.
    for (std::string_view dir : {"apps/plain", "apps/deep", "other"}) {
        const RawNodePackage& p = package(d, dir);
        EXPECT_FALSE(p.vite.inherited || p.vite.has_dependency) << dir;
    }
    const RawNodePackage& nested = package(d, "apps/nested/a");
    const RawNodePackage& tool = package(d, "tools/x");
    ASSERT_TRUE(nested.vite.inherited && tool.vite.inherited);
    EXPECT_EQ(nested.vite.inherited->manifest_path, "package.json");
    // tools/x is a member of both the root and tools; the nearer root, tools, supplies vite@6.
    EXPECT_EQ(tool.vite.inherited->manifest_path, "tools/package.json");
    EXPECT_EQ(tool.vite.inherited->evidence, "dependencies:vite@6 (workspace root)");
    // Only vite is taken from the root.
    EXPECT_FALSE(signal(web, "react"));
    // typescript evidence holds only the package's own file, not the root's declared typescript.
    EXPECT_EQ(evidence_of(web, "typescript"), Texts{"apps/web/vite.config.ts"});
}

}  // namespace
}  // namespace tolvane::node

namespace tolvane::node {
namespace {

// Ownership against its plain definition, walking up from every file.
TEST(NodeDiscovery, OwnershipMatchesTheNearestProjectDirectory) {
    // Set TOLVANE_SEED to replay a run; otherwise a random seed is drawn, and the trace prints it
    // with any failure.
    const char* fixed = std::getenv("TOLVANE_SEED");
    const unsigned seed = fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Directory names with - and . check that a is not confused with a-b and that dots in
    // directories do not pass for extensions.
    const char* names[] = {"a", "b", "a-b", "a.b"};
    const char* leaves[] = {"x.ts", "y.js", "package.json", "pyproject.toml", "manage.py", "z.txt", "w.TSX"};
    // Each of 50 rounds draws 60 paths at depth 0 to 3; repeats collapse in the map, so a round
    // may hold fewer.
    for (int round = 0; round < 50; ++round) {
        std::map<std::string, std::string> files;
        for (int i = 0; i < 60; ++i) {
            std::string path;
            for (int depth = rng() % 4; depth > 0; --depth) path += std::string(names[rng() % 4]) + "/";
            path += leaves[rng() % 7];
            // Manifests below the root get {} as content; every other file is empty.
            files[path] = path.size() > 12 && path.substr(path.size() - 12) == "package.json" ? "{}" : "";
        }
        // A project directory holds a package.json, pyproject.toml or manage.py; the root is
        // tested under the bare file name.
        auto is_project = [&](const std::string& dir) {
            for (const char* m : {"package.json", "pyproject.toml", "manage.py"})
                if (files.count(dir.empty() ? m : dir + "/" + m)) return true;
            return false;
        };
        std::map<std::string, Texts> expected;
        for (const auto& [path, content] : files) {
            // Every leaf has a dot, so rfind finds the extension in the file name even under a
            // directory named a.b.
            std::string ext = path.substr(path.rfind('.'));
            // Sources are .ts, .js and the upper-case .TSX; text files and manifests are skipped.
            if (ext != ".ts" && ext != ".js" && ext != ".TSX") continue;
            std::string dir = path.rfind('/') == std::string::npos ? "" : path.substr(0, path.rfind('/'));
            // Walk up to the nearest project directory, stopping at the root.
            while (!is_project(dir) && !dir.empty())
                dir = dir.rfind('/') == std::string::npos ? "" : dir.substr(0, dir.rfind('/'));
            // The file belongs to a Node package only if that nearest project has a package.json:
            // with a/pyproject.toml and a root package.json, a/b/x.ts is owned by project a and
            // appears in no package's evidence.
            if (is_project(dir) && files.count(dir.empty() ? "package.json" : dir + "/package.json"))
                expected[dir].push_back(path);
        }
        RawNodeDiscovery d = discover_repo(files);
        // Only discovered packages are checked; one owning nothing is compared with the empty list
        // that expected[] creates.
        for (const RawNodePackage& p : d.packages) {
            Texts got = evidence_of(p, "typescript");
            Texts js = evidence_of(p, "javascript");
            got.insert(got.end(), js.begin(), js.end());
            // TypeScript and JavaScript evidence are joined and sorted to match expected, which
            // the map's sorted paths fill in order.
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, expected[p.dir]) << p.dir;
        }
    }
}

}  // namespace
}  // namespace tolvane::node
