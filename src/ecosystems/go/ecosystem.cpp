/*
 * Registers Go with the ecosystem registry: the files it claims (go.mod, go.work and
 * `.tool-versions` pins), its source kind, a vendor/ exclusion, its vocabulary lists and two
 * callbacks. `discover_go` runs `findings` only when some go.mod or go.work has been claimed.
 * `findings` runs `find_modules` and then `describe`, and turns the result into units: one
 * stand-alone unit per application and one empty unit per module with no candidates. It sends each
 * problem to its application's unit when the problem comes from that directory's go.mod, and to
 * the scan otherwise. It also records the workspace a root go.work declares.
 */
#include "ecosystems/go/ecosystem.h"

#include <algorithm>

#include "diag/diagnostics.h"
#include "ecosystems/claims/claims.h"
#include "ecosystems/go/modules.h"
#include "ecosystems/workspace/workspace.h"
#include "support/path/path.h"

namespace tolvane::go {
namespace {

using eco::Role;

// `.tool-versions` has two rules that differ only in their last field, "golang" and "go".
constexpr eco::FileRule kRules[] = {
    {"go.mod", Role::Project, "go-mod"},
    {"go.work", Role::Workspace},
    {".tool-versions", Role::Pin, {}, "golang"},
    {".tool-versions", Role::Pin, {}, "go"},
};
constexpr std::string_view kSources[] = {"go"};
constexpr std::string_view kGoMod[] = {"go.mod"};
// As the go command does, a module's vendor/ copies hold no packages of its own.
constexpr eco::Exclusion kExclusions[] = {{"vendor", {}, kGoMod}};

constexpr std::string_view kTechnologies[] = {"go", "gin", "echo", "fiber", "chi", "gorilla-mux"};
constexpr std::string_view kManifestKinds[] = {"go-mod"};
constexpr std::string_view kManagers[] = {"go"};
constexpr std::string_view kGroups[] = {"require", "indirect"};
constexpr std::string_view kWorkspaceKinds[] = {"go"};

// Every kind reads values[0], so each problem must carry at least one value, and ToolchainOlder
// must carry two. ManifestUnparsable, and any kind outside the switch, falls through to the final
// return.
Diagnostic diagnostic(const Problem& p) {
    switch (p.kind) {
        case ProblemKind::SeveralMains:
            return diag::make(diag::Code::SeveralMainPackages, {p.values[0]}, p.path);
        case ProblemKind::ToolchainOlder:
            return diag::make(diag::Code::ToolchainBeforeGoLine, {p.values[0], p.values[1]}, p.path);
        case ProblemKind::ManifestUnparsable:
            break;
    }
    return diag::make(diag::Code::ManifestUnparsable, {"Go", p.values[0]}, p.path);
}

// Moves the application's fields into the unit, so `app` is left moved-from and must not be read
// again. Its dependencies become the unit's only dependency group.
eco::Unit application_unit(GoApplication& app) {
    eco::Unit unit;
    unit.ecosystem = &eco::registered::go;
    unit.dir = app.dir;
    unit.name = std::move(app.name);
    unit.stands_alone = true;
    unit.technologies = std::move(app.technologies);
    unit.dependencies.push_back(std::move(app.dependencies));
    unit.build_scripts = std::move(app.build_scripts);
    unit.start = std::move(app.start);
    unit.runtime = eco::RuntimeFacts{std::move(app.go_requirement), std::move(app.pins)};
    return unit;
}

eco::Findings discover_go(eco::Scope& scope) {
    // Without a go.mod or go.work anywhere, the pass over every source is spared.
    if (scope.claims.of(scope.index).empty()) return {};
    return findings(scope.files);
}

// Answers whether `relative` is among the directories that dir/go.work uses, or nullopt when there
// is no go.work to read. `binary_search` needs `used_dirs` to return a sorted list; with an empty
// base, the entries are compared as go.work lists them.
std::optional<bool> member_above(const std::string& dir, std::string_view relative, fs::Links links) {
    std::optional<std::string> text = workspace::read_manifest(dir, "go.work", links);
    if (!text) return std::nullopt;
    std::vector<std::string> used = used_dirs(parse_go_work(*text), "");
    return std::binary_search(used.begin(), used.end(), relative);
}

}  // namespace

const std::span<const eco::FileRule> kFiles = kRules;

eco::Findings findings(FileSet& files) {
    eco::Findings out;
    Modules modules = find_modules(files);
    Findings found = describe(files, modules);
    for (GoApplication& app : found.applications) out.units.push_back(application_unit(app));
    // A module that is no application (a library, a site's go.mod) is still
    // a project found: a unit of no facts, which makes no application and
    // adds nothing to one at its directory.
    for (const Module& m : modules.modules) {
        if (!m.candidates.empty()) continue;
        eco::Unit unit;
        unit.ecosystem = &eco::registered::go;
        unit.dir = m.dir;
        out.units.push_back(std::move(unit));
    }
    // A module's problems go with its application; without one, to the scan.
    for (const Problem& p : found.problems) {
        // Only application units set `stands_alone`, so the empty units added for plain modules
        // never take a problem.
        auto unit = std::find_if(out.units.begin(), out.units.end(),
                                 [&](const eco::Unit& u) { return u.dir == p.dir && u.stands_alone; });
        // A problem from any file other than the directory's go.mod, such as a go.work, goes to
        // the scan even when an application sits there.
        if (unit == out.units.end() || p.path != join_path(p.dir, "go.mod"))
            out.diagnostics.push_back(diagnostic(p));
        else
            unit->diagnostics.push_back(diagnostic(p));
    }
    for (const WorkFileAt& w : modules.workspaces) {
        // Only a go.work at the root (empty dir) whose work file is present declares a workspace;
        // nested ones add nothing here.
        if (!w.dir.empty() || !w.work) continue;
        eco::Declared declared{"", "go", {}, {}};
        for (const std::string& m : w.members) declared.members.push_back(record_dir(m));
        out.workspaces.push_back(std::move(declared));
    }
    return out;
}

}  // namespace tolvane::go

namespace tolvane::eco::registered {

extern const Ecosystem go{
    .name = "go",
    .title = "Go",
    .files = go::kRules,
    .sources = go::kSources,
    .exclusions = go::kExclusions,
    .words = {go::kTechnologies, go::kManifestKinds, go::kManagers, go::kGroups, go::kWorkspaceKinds, {}},
    .discover = &go::discover_go,
    .member_above = &go::member_above,
};

}  // namespace tolvane::eco::registered
