/*
 * Tests how a Node package becomes a unit and joins other units in assembly::applications.
 * Packages are built by hand with pkg and sig rather than discovered, and merge appends the
 * package's unit after the given ones before assembling. The tests cover how signal evidence text
 * maps to evidence kinds and paths, and when a package forms an application at all and which
 * technology leads. They also cover how a Node front end joins a Python application in the same
 * directory, diagnostics for ambiguity, and merge_technology's rules for joining entries.
 */
#include "ecosystems/node/ecosystem.h"

#include <gtest/gtest.h>

#include "ecosystems/assembly/applications.h"
#include "ecosystems/python/ecosystem.h"

namespace tolvane::node {
namespace {

using assembly::merge_technology;

using Texts = std::vector<std::string>;

RawNodePackage pkg(std::string dir, std::vector<RawTechnologySignal> signals = {}) {
    RawNodePackage p;
    // The manifest path is joined before dir is moved from, so it still sees the directory.
    p.manifest_path = join_path(dir, "package.json");
    p.dir = std::move(dir);
    p.technologies = std::move(signals);
    return p;
}

RawTechnologySignal sig(std::string name, std::string kind, Texts evidence) {
    return RawTechnologySignal{std::move(name), std::move(kind), std::move(evidence)};
}

// The applications the units of `before` and the package make together.
std::vector<Application> merge(const std::vector<eco::Unit>& before, const RawNodePackage& package) {
    // The package's unit goes last, after every unit of before.
    std::vector<eco::Unit> units = before;
    units.push_back(package_unit(package));
    return assembly::applications(std::move(units));
}

Texts names(const Application& a) {
    Texts out;
    // Joining role, kind and name keeps each comparison to one string.
    for (const Technology& t : a.technologies) out.push_back(t.role + ":" + t.kind + ":" + t.name);
    return out;
}

TEST(NodeApplications, SignalEvidenceRules) {
    struct Case {
        const char* text;
        const char* kind;
        const char* path;
    };
    // config: and marker: point at the named file; declared dependency, script and qualification
    // texts point at the manifest; a bare path points at itself as given, without the package
    // directory; config: with nothing after it gives an empty path.
    const Case cases[] = {
        {"config:web/vite.config.ts", "marker-file", "web/vite.config.ts"},
        {"marker:web/index.html", "marker-file", "web/index.html"},
        {"script:build", "build-script", "web/package.json"},
        {"devDependencies:vite@^5.0.0", "dependency-declared", "web/package.json"},
        {"optionalDependencies:a@1", "dependency-declared", "web/package.json"},
        {"dependencies:react@18", "dependency-declared", "web/package.json"},
        {"dependency:typescript", "dependency-declared", "web/package.json"},
        {"web/src/main.ts", "marker-file", "web/src/main.ts"},
        {"tsconfig.json", "marker-file", "tsconfig.json"},
        {"qualification:standalone", "marker-file", "web/package.json"},
        {"config:", "marker-file", ""},
    };
    Texts texts;
    for (const Case& c : cases) texts.push_back(c.text);
    // Each text is read against package web, whose manifest is web/package.json.
    std::vector<Evidence> got = signal_evidence(texts, pkg("web"));
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, cases[i].kind) << cases[i].text;
        EXPECT_EQ(got[i].path, cases[i].path) << cases[i].text;
        // The original text is kept as detail, and none of them gets a span.
        EXPECT_EQ(got[i].detail, cases[i].text);
        EXPECT_FALSE(got[i].span);
    }
}

TEST(NodeApplications, InheritedViteEvidenceNamesTheRootManifest) {
    RawNodePackage p = pkg("apps/web");
    // The inherited evidence carries the root manifest's path.
    p.vite.inherited = InheritedDependency{"devDependencies:vite@^5 (workspace root)", "package.json"};
    // The same text from the package's own manifest stays with it.
    std::vector<Evidence> got =
        signal_evidence({"devDependencies:vite@^5 (workspace root)", "devDependencies:vite@^5"}, p);
    ASSERT_EQ(got.size(), 2u);
    // Only the text equal to the inherited evidence goes to package.json; the same dependency
    // without the suffix points at the package's own manifest.
    EXPECT_EQ(got[0].kind + " " + got[0].path, "dependency-declared package.json");
    EXPECT_EQ(got[1].kind + " " + got[1].path, "dependency-declared apps/web/package.json");
}


TEST(NodeApplications, PackagesWithoutFrameworkOrStandaloneViteAreIgnored) {
    RawNodePackage p = pkg("web", {sig("react", "ui", {"dependencies:react@18"}),
                                         sig("typescript", "language", {"web/a.ts"})});
    p.scripts = {{"build", "tsc"}};
    // A UI library, a language and a build script make no application without a framework or
    // standalone vite.
    EXPECT_TRUE(merge({}, p).empty());
}

TEST(NodeApplications, StandaloneViteLeadsOnlyWithoutAFramework) {
    RawNodePackage p = pkg("web", {sig("vite", "build-tool", {"devDependencies:vite@5", "marker:web/index.html",
                                                                    "qualification:standalone"}),
                                         sig("solid-js", "ui", {"dependencies:solid-js@1"})});
    p.vite.standalone = true;
    p.name = "web-app";
    // Vite leads since there is no framework; the package name becomes the application name, and
    // the solid-js signal appears as solid of kind ui-framework.
    std::vector<Application> apps = merge({}, p);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].name, "web-app");
    EXPECT_EQ(names(apps[0]), (Texts{"primary:build-tool:vite", "supporting:ui-framework:solid"}));
    EXPECT_TRUE(apps[0].diagnostics.empty());

    // Once a framework is present it leads and vite drops to supporting.
    p.technologies.push_back(sig("nextjs", "framework", {"dependencies:next@14"}));
    apps = merge({}, p);
    EXPECT_EQ(names(apps[0]),
              (Texts{"primary:framework:nextjs", "supporting:build-tool:vite", "supporting:ui-framework:solid"}));
}

// A standalone Python unit with django as primary and a cross-inertia dependency declared at a
// known span in pyproject.toml, for the Node package to join.
eco::Unit django_unit(std::string dir) {
    eco::Unit a;
    a.ecosystem = &eco::registered::python;
    a.stands_alone = true;
    a.dir = std::move(dir);
    a.name = "shop";
    a.technologies = {Technology{"django", "framework", "primary", "high", {Evidence{"marker-file", "manage.py", {}, "manage.py"}}},
                      Technology{"python", "language", "supporting", "high", {}}};
    a.entrypoint = Entrypoint{"module", "shop.wsgi", "application", false, ".", "x", "shop.wsgi:application"};
    a.runtime = eco::RuntimeFacts{">=3.11", {}};
    DependencySet py;
    py.ecosystem = "python";
    py.package_manager = "uv";
    DeclaredDep dep;
    dep.name = "cross-inertia";
    dep.raw = "cross-inertia>=0.3";
    dep.group = "project";
    dep.source = SourceRef{"pyproject.toml", Span{7, 5, 7, 25}};
    py.declared.push_back(dep);
    a.dependencies.push_back(py);
    return a;
}

TEST(NodeApplications, FrontEndJoinsThePythonApplicationAtItsDirectory) {
    // The Python unit sits at the root, the same directory as the Node package below.
    std::vector<eco::Unit> before = {django_unit("")};
    RawNodePackage p = pkg("", {sig("inertia", "integration", {"dependencies:@inertiajs/react@1"}),
                                       sig("react", "ui", {"dependencies:react@18"}),
                                       sig("vite", "build-tool", {"devDependencies:vite@5", "config:vite.config.ts"})});
    p.name = "frontend";
    p.inertia.present = true;
    p.vite.standalone = true;
    p.engines_node = ">=20";
    p.version_pins = {{".nvmrc", "20"}};
    p.dependencies = {{"react", "18"}};
    p.dev_dependencies = {{"react", "19"}, {"vite", "5"}};
    p.package_manager = RawPackageManager{"pnpm", "pnpm-lock.yaml", std::nullopt, false};
    p.scripts = {{"build", "vite build"}, {"dev", "vite"}};
    std::vector<Application> apps = merge(before, p);
    ASSERT_EQ(apps.size(), 1u);
    const Application& a = apps[0];
    EXPECT_EQ(a.name, "shop");  // it already had a primary technology
    EXPECT_TRUE(a.entrypoint && a.python);
    ASSERT_TRUE(a.node);
    EXPECT_EQ(a.node->requires_node, ">=20");
    EXPECT_EQ(a.node->version_pins, (std::vector<VersionPin>{{".nvmrc", "20"}}));
    // The inertia signal and the Python cross-inertia dependency join into one cross-inertia
    // integration; inertia itself is not listed, and react and vite come in as supporting.
    EXPECT_EQ(names(a), (Texts{"primary:framework:django", "supporting:build-tool:vite",
                               "supporting:integration:cross-inertia", "supporting:language:python",
                               "supporting:ui-framework:react"}));
    // Sorted names put cross-inertia third, so index 2 is the bridge.
    const Technology& bridge = a.technologies[2];
    // One evidence entry from each side: the Node declaration in package.json and the Python
    // declaration with its span.
    ASSERT_EQ(bridge.evidence.size(), 2u);
    EXPECT_EQ(bridge.evidence[0].kind, "dependency-declared");
    EXPECT_EQ(bridge.evidence[0].path, "package.json");
    EXPECT_EQ(bridge.evidence[1].path, "pyproject.toml");
    EXPECT_EQ(bridge.evidence[1].detail, "cross-inertia>=0.3 in `project`");
    EXPECT_EQ(bridge.evidence[1].span, (Span{7, 5, 7, 25}));

    // The Node dependency set comes first and carries the pnpm manager.
    ASSERT_EQ(a.dependencies.size(), 2u);
    EXPECT_EQ(a.dependencies[0].ecosystem, "node");
    EXPECT_EQ(a.dependencies[0].package_manager, "pnpm");
    Texts declared;
    for (const DeclaredDep& d : a.dependencies[0].declared) declared.push_back(d.group + ":" + d.raw);
    // Declarations are ordered by group, and react in two groups stays as two entries.
    EXPECT_EQ(declared, (Texts{"dependencies:react@18", "devDependencies:react@19", "devDependencies:vite@5"}));
    EXPECT_EQ(a.dependencies[0].manifests, (std::vector<ManifestRef>{{"package.json", "package-json"}}));

    // Only the build script becomes a build script; dev does not.
    ASSERT_EQ(a.build_scripts.size(), 1u);
    EXPECT_EQ(a.build_scripts[0].command, "vite build");
    // argv is the command split at spaces.
    EXPECT_EQ(a.build_scripts[0].argv, (Texts{"vite", "build"}));
    EXPECT_EQ(a.build_scripts[0].package_manager, "pnpm");
    // The package manager was recorded without a version, so none is given here.
    EXPECT_FALSE(a.build_scripts[0].package_manager_version);

    // Evidence of every technology, ordered by path, kind, detail, once each.
    Texts evidence;
    for (const Evidence& e : a.evidence) evidence.push_back(e.path + "|" + e.detail);
    EXPECT_EQ(evidence, (Texts{"manage.py|manage.py", "package.json|dependencies:@inertiajs/react@1",
                               "package.json|dependencies:react@18", "package.json|devDependencies:vite@5",
                               "pyproject.toml|cross-inertia>=0.3 in `project`", "vite.config.ts|config:vite.config.ts"}));
    EXPECT_TRUE(a.diagnostics.empty());
}

TEST(NodeApplications, NoBridgeWithoutBothSides) {
    std::vector<eco::Unit> before = {django_unit("")};
    // With the Python dependency renamed, the Node side's inertia signal has no partner.
    before[0].dependencies[0].declared[0].name = "inertia-django";
    RawNodePackage p = pkg("", {sig("inertia", "integration", {"dependencies:@inertiajs/vue3@1"})});
    p.inertia.present = true;
    std::vector<Application> apps = merge(before, p);
    ASSERT_EQ(apps.size(), 1u);
    // Neither a bridge nor the bare inertia signal enters the application.
    for (const Technology& t : apps[0].technologies) {
        EXPECT_NE(t.name, "cross-inertia");
        EXPECT_NE(t.name, "inertia");
    }
}

TEST(NodeApplications, FrameworkRescuesAPythonProjectWithoutOne) {
    // A standalone Python unit at frontend with only a language and no primary technology.
    eco::Unit plain;
    plain.ecosystem = &eco::registered::python;
    plain.stands_alone = true;
    plain.dir = "frontend";
    plain.name = "py-name";
    plain.technologies = {Technology{"python", "language", "supporting", "high", {}}};
    RawNodePackage p = pkg("frontend", {sig("nextjs", "framework", {"dependencies:next@14"})});
    p.name = "site";
    std::vector<Application> apps = merge({plain}, p);
    ASSERT_EQ(apps.size(), 1u);
    // The Node framework leads, so the application takes the package's name rather than the Python
    // one.
    EXPECT_EQ(apps[0].name, "site");
    EXPECT_EQ(names(apps[0]), (Texts{"primary:framework:nextjs", "supporting:language:python"}));
}

TEST(NodeApplications, AmbiguousManagerAndSeveralFrameworks) {
    RawNodePackage p = pkg("apps/web", {sig("nextjs", "framework", {"dependencies:next@14"}),
                                              sig("astro", "framework", {"dependencies:astro@4"})});
    // Two candidate managers and two frameworks each produce one diagnostic.
    p.package_manager_candidates = {"pnpm", "yarn"};
    p.scripts = {{"build", "next build"}};
    std::vector<Application> apps = merge({}, p);
    ASSERT_EQ(apps.size(), 1u);
    const Application& a = apps[0];
    // With two primaries no name is chosen.
    EXPECT_FALSE(a.name);
    ASSERT_EQ(a.diagnostics.size(), 2u);
    EXPECT_EQ(a.diagnostics[0].code, "TL101");
    // The frameworks are listed sorted in the message.
    EXPECT_EQ(a.diagnostics[0].message, "multiple primary technologies detected in one application: astro, nextjs");
    EXPECT_EQ(a.diagnostics[1].code, "TL308");
    EXPECT_EQ(a.diagnostics[1].message, "Node package manager is ambiguous: pnpm, yarn");
    EXPECT_EQ(a.diagnostics[1].path, "apps/web");
    // An ambiguous manager is left unset on both the dependencies and the build scripts.
    EXPECT_FALSE(a.dependencies[0].package_manager);
    EXPECT_FALSE(a.build_scripts[0].package_manager);
}

TEST(NodeApplications, MergeTechnologyJoinsEvidenceAndKeepsPrimary) {
    // The list starts with vite as a primary build-tool of high confidence, with one evidence
    // entry at b carrying a span.
    std::vector<Technology> list = {Technology{"vite", "build-tool", "primary", "high",
                                               {Evidence{"marker-file", "b", Span{1, 1, 1, 2}, "x"}}}};
    // Same name and kind, so it merges into the existing entry, which keeps primary and high; a's
    // evidence is added, and b's repeat keeps the first span.
    merge_technology(list, Technology{"vite", "build-tool", "supporting", "low",
                                      {Evidence{"marker-file", "b", Span{9, 9, 9, 9}, "x"},
                                       Evidence{"marker-file", "a", {}, "y"}}});
    // A different kind makes a second entry rather than merging.
    merge_technology(list, Technology{"vite", "framework", "supporting", "high", {}});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].role, "primary");
    EXPECT_EQ(list[0].confidence, "high");
    ASSERT_EQ(list[0].evidence.size(), 2u);
    // Evidence is ordered by path, a before b.
    EXPECT_EQ(list[0].evidence[0].path, "a");
    EXPECT_EQ(list[0].evidence[1].span, (Span{1, 1, 1, 2}));
    // A later primary for the same name and kind raises the supporting entry to primary.
    merge_technology(list, Technology{"vite", "framework", "primary", "high", {}});
    EXPECT_EQ(list[1].role, "primary");
}

}  // namespace
}  // namespace tolvane::node
