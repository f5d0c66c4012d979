/*
 * Registers Node in the ecosystem registry and turns raw Node discovery into registry findings.
 * The registry entry at the end bundles the file rules, source extensions, exclusions and word
 * lists with three callbacks. discover_node runs discovery, reports each parse error as a
 * diagnostic, declares the scan-root workspace if there is one, and builds one unit per package
 * through package_unit. package_unit uses signal_evidence to say where each technology signal came
 * from, and dependency_set to list the manifest's declared dependencies.
 */
#include "ecosystems/node/ecosystem.h"

#include <algorithm>

#include "diag/diagnostics.h"
#include "ecosystems/assembly/commands.h"
#include "ecosystems/workspace/workspace.h"
#include "support/path/path.h"
#include "support/text/white_space.h"

namespace tolvane::node {

namespace {

using eco::Role;

// The two `.tool-versions` rules differ only in their last field, "node" and "nodejs";
// `package.json` is the only rule that names a manifest kind.
constexpr eco::FileRule kRules[] = {
    {"package.json", Role::Project, "package-json"},
    {"pnpm-workspace.yaml", Role::Workspace},
    {"package-lock.json", Role::Lock},
    {"npm-shrinkwrap.json", Role::Lock},
    {"pnpm-lock.yaml", Role::Lock},
    {"yarn.lock", Role::Lock},
    {"bun.lock", Role::Lock},
    {"bun.lockb", Role::Lock},
    {".node-version", Role::Pin},
    {".nvmrc", Role::Pin},
    {".tool-versions", Role::Pin, {}, "node"},
    {".tool-versions", Role::Pin, {}, "nodejs"},
    {"*.config.*", Role::Config},
};

constexpr std::string_view kSources[] = {"js", "ts", "jsx", "tsx", "mjs", "cjs", "mts", "cts"};
constexpr eco::Exclusion kExclusions[] = {{"node_modules"}};

// These lists reach the registry only through `.words` below; dependency_set also indexes kGroups,
// so positions 0, 1 and 2 must stay dependencies, devDependencies and optionalDependencies.
constexpr std::string_view kTechnologies[] = {
    "astro",       "nextjs",  "nuxt",    "remix",       "solidstart", "sveltekit", "tanstack-start",
    "react-router", "angular", "create-react-app", "gatsby", "docusaurus", "vitepress", "nitro",
    "qwik-city",   "react",   "vue",     "svelte",      "solid",      "typescript", "javascript",
    "vite",        "express", "fastify", "hono",        "koa",        "nestjs",    "hapi",
    "elysia",      "adonisjs", "turbo",  "nx"};
constexpr std::string_view kManifestKinds[] = {"package-json"};
constexpr std::string_view kManagers[] = {"npm", "pnpm", "yarn", "bun"};
constexpr std::string_view kGroups[] = {"dependencies", "devDependencies", "optionalDependencies"};
constexpr std::string_view kWorkspaceKinds[] = {"node", "npm", "pnpm", "yarn", "bun"};

// Both accessors yield none when no package manager was resolved, so callers can pass them
// straight into optional fields.
std::optional<std::string> manager_name(const RawNodePackage& p) {
    if (!p.package_manager) return std::nullopt;
    return p.package_manager->name;
}

std::optional<std::string> manager_version(const RawNodePackage& p) {
    if (!p.package_manager) return std::nullopt;
    return p.package_manager->version;
}

// Parse errors become diagnostics before any unit is built; packages are moved out of the
// discovery, which is not read again.
eco::Findings discover_node(eco::Scope& scope) {
    RawNodeDiscovery discovery = discover(scope.files, scope.claims, scope.index, scope.stated);
    eco::Findings out;
    for (const RawNodeParseError& e : discovery.errors)
        out.diagnostics.push_back(diag::make(diag::Code::NodeManifestInvalid, {e.message}, e.path));
    if (std::optional<eco::Declared> declared = root_workspace(discovery)) out.workspaces.push_back(std::move(*declared));
    for (RawNodePackage& package : discovery.packages) out.units.push_back(package_unit(std::move(package)));
    return out;
}

// None means the workspace patterns at `dir` could not be read, kept apart from a definite false
// for a path that no pattern matches.
std::optional<bool> member_above(const std::string& dir, std::string_view relative, fs::Links links) {
    std::optional<std::vector<std::string>> patterns = workspace::read_node_workspace_patterns(dir, links);
    if (!patterns) return std::nullopt;
    return workspace::node_member(dir, relative, *patterns);
}

void place_runtime(Application& application, eco::RuntimeFacts facts) {
    application.node = NodeInfo{std::move(facts.requires_version), std::move(facts.pins)};
}

}  // namespace

// Views the same array the registry entry below uses as `.files`.
const std::span<const eco::FileRule> kFiles = kRules;

// Only the workspace whose root is the empty string, the scan root, is declared. Its kind is the
// package manager's name, else "node"; members start with "." for the root itself, and each
// pattern that matched nothing is reported against ".".
std::optional<eco::Declared> root_workspace(const RawNodeDiscovery& discovery) {
    auto it = std::find_if(discovery.workspaces.begin(), discovery.workspaces.end(),
                           [](const RawNodeWorkspace& w) { return w.root.empty(); });
    if (it == discovery.workspaces.end()) return std::nullopt;
    eco::Declared out;
    out.kind = it->package_manager ? it->package_manager->name : "node";
    out.members.push_back(".");
    for (const std::string& m : it->members) out.members.push_back(record_dir(m));
    for (const std::string& pattern : it->unmatched_patterns)
        out.diagnostics.push_back(diag::make(diag::Code::MembersGlobUnmatched, {pattern}, "."));
    return out;
}

// Each text is moved into `detail` untouched; only kind and path are derived from it.
std::vector<Evidence> signal_evidence(std::vector<std::string> texts, const RawNodePackage& package) {
    std::vector<Evidence> out;
    out.reserve(texts.size());
    for (std::string& t : texts) {
        Evidence e;
        // The order of the tests decides the kind. "config:" and "marker:" are both seven
        // characters, so substr(7) leaves the path: "config:vite.config.ts" gives a marker-file at
        // "vite.config.ts". Inherited Vite evidence is tested before the dependency patterns so
        // that it points at the workspace root's package.json, not this package's.
        if (t.starts_with("config:") || t.starts_with("marker:")) {
            e.kind = "marker-file";
            e.path = t.substr(7);
        } else if (package.vite.inherited && t == package.vite.inherited->evidence) {
            e.kind = "dependency-declared";
            e.path = package.vite.inherited->manifest_path;
        } else if (t.starts_with("script:")) {
            e.kind = "build-script";
            e.path = package.manifest_path;
        } else if (t.find("Dependencies:") != std::string::npos || t.starts_with("dependencies:") ||
                   t.starts_with("dependency:")) {
            e.kind = "dependency-declared";
            e.path = package.manifest_path;
        } else if (t.find_first_of("/.") != std::string::npos) {
            e.kind = "marker-file";
            e.path = t;
        } else {
            e.kind = "marker-file";
            e.path = package.manifest_path;
        }
        e.detail = std::move(t);
        out.push_back(std::move(e));
    }
    return out;
}

// Each entry of the three maps becomes one DeclaredDep with raw text such as "react@^18.2.0" and a
// source with no line.
DependencySet dependency_set(const RawNodePackage& package) {
    DependencySet set;
    set.ecosystem = "node";
    set.package_manager = manager_name(package);
    set.package_manager_version = manager_version(package);
    set.manifests.push_back(ManifestRef{package.manifest_path, "package-json"});
    const std::pair<std::string_view, const TextMap*> sections[] = {
        {kGroups[0], &package.dependencies},
        {kGroups[1], &package.dev_dependencies},
        {kGroups[2], &package.optional_dependencies},
    };
    for (const auto& [group, map] : sections)
        for (const auto& [name, specifier] : *map) {
            DeclaredDep d;
            d.name = name;
            d.raw = name + "@" + specifier;
            d.specifier = specifier;
            d.group = std::string(group);
            d.source = SourceRef{package.manifest_path, std::nullopt};
            set.declared.push_back(std::move(d));
        }
    // Sorting by group string gives dependencies, devDependencies, optionalDependencies in that
    // order, since "dep" < "dev" < "opt".
    std::stable_sort(set.declared.begin(), set.declared.end(), [](const DeclaredDep& a, const DeclaredDep& b) {
        return a.group != b.group ? a.group < b.group : a.name < b.name;
    });
    return set;
}

eco::Unit package_unit(RawNodePackage package) {
    eco::Unit unit;
    unit.ecosystem = &eco::registered::node;
    unit.dir = package.dir;
    unit.name = package.name;
    unit.stands_alone = package.deployable.application;
    // A library's framework is what it is built with, not what runs it. A
    // server leads only when no web framework does, and Vite only when
    // nothing else does.
    const bool leads = !package.deployable.library;
    // Servers are candidates only when the package is deployable as a server; matching uses the
    // raw signal name, while lead_if_unled gets the renamed one.
    const std::vector<std::string_view> servers =
        package.deployable.server ? leading_servers(package.technologies) : std::vector<std::string_view>{};
    for (RawTechnologySignal& s : package.technologies) {
        // Inertia's client is a technology only together with its server side.
        if (s.name == "inertia") continue;
        std::vector<Evidence> evidence = signal_evidence(std::move(s.evidence), package);
        Technology t;
        t.name = s.name == "solid-js" ? "solid" : s.name;
        t.kind = s.kind == "ui" ? "ui-framework" : s.kind;
        t.role = s.kind == "framework" && leads ? "primary" : "supporting";
        t.confidence = "high";
        t.evidence = std::move(evidence);
        // Vite joins lead_if_unled only when servers is empty, so any leading server keeps it out.
        if (std::find(servers.begin(), servers.end(), s.name) != servers.end() ||
            (s.name == "vite" && package.vite.standalone && servers.empty()))
            unit.lead_if_unled.push_back(t.name);
        unit.technologies.push_back(std::move(t));
    }
    // The client signal takes the evidence of the first inertia technology, and stays without
    // evidence if there is none.
    if (package.inertia.present) {
        eco::Signal client{"inertia", {}};
        for (RawTechnologySignal& s : package.technologies)
            if (s.name == "inertia") {
                client.evidence = signal_evidence(std::move(s.evidence), package);
                break;
            }
        unit.signals.push_back(std::move(client));
    }
    unit.dependencies.push_back(dependency_set(package));
    if (auto build = package.scripts.find("build"); build != package.scripts.end())
        unit.build_scripts.push_back(assembly::written_command("build", build->second, manager_name(package),
                                                               manager_version(package), package.manifest_path));
    // A named script must exist in `scripts`, since `at` throws otherwise; an empty name derives
    // the command from `words`. The package manager is set afterwards on both branches because the
    // written form is given none.
    if (const std::optional<RawStart>& start = package.deployable.start) {
        unit.start = start->script.empty()
                         ? assembly::derived_command("start", start->words, start->source)
                         : assembly::written_command("start", package.scripts.at(start->script), {}, {}, start->source);
        unit.start->package_manager = manager_name(package);
        unit.start->package_manager_version = manager_version(package);
    }
    unit.runtime = eco::RuntimeFacts{package.engines_node, package.version_pins};
    // The diagnostic is raised only when two or more candidates remain; one or none stays silent.
    if (package.package_manager_candidates.size() >= 2)
        unit.application_diagnostics.push_back(diag::make(diag::Code::AmbiguousNodePackageManager,
                                                          {diag::join(package.package_manager_candidates)},
                                                          record_dir(package.dir)));
    return unit;
}

}  // namespace tolvane::node

namespace tolvane::eco::registered {

extern const Ecosystem node{
    .name = "node",
    .title = "Node",
    .files = node::kRules,
    .sources = node::kSources,
    .exclusions = node::kExclusions,
    .words = {node::kTechnologies, node::kManifestKinds, node::kManagers, node::kGroups, node::kWorkspaceKinds, {}},
    .discover = &node::discover_node,
    .member_above = &node::member_above,
    .place_runtime = &node::place_runtime,
    .joins_any_application = true,
};

}  // namespace tolvane::eco::registered
