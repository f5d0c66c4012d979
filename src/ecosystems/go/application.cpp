/*
 * Turns the Go modules of a scan into application findings and problems. `describe` indexes the
 * go.work files by directory once, records each module's problems, and makes a GoApplication only
 * for a module with at least one main-package candidate. For such a module it gathers the
 * requirements as a dependency set, the language and framework technologies with their evidence, a
 * build and start command when a start package and binary name are known, and pins from the
 * module's pin files, its go.mod toolchain and the nearest go.work that lists it. Parse problems
 * of go.work files follow all module problems.
 */
#include "ecosystems/go/application.h"

#include <algorithm>
#include <array>
#include <map>

#include "diag/diagnostics.h"
#include "ecosystems/go/ecosystem.h"
#include "ecosystems/go/version.h"
#include "ecosystems/runtime/pins.h"
#include "fileset/fileset.h"
#include "support/path/path.h"

namespace tolvane::go {
namespace {

struct Framework {
    std::string_view name;
    std::string_view module;
};
// framework_of matches these as module path prefixes and reports the first entry that fits; an
// entry here becomes a technology of any module that requires it directly.
constexpr std::array<Framework, 5> kFrameworks{{{"gin", "github.com/gin-gonic/gin"},
                                                {"echo", "github.com/labstack/echo"},
                                                {"fiber", "github.com/gofiber/fiber"},
                                                {"chi", "github.com/go-chi/chi"},
                                                {"gorilla-mux", "github.com/gorilla/mux"}}};

constexpr std::string_view kRequireGroup = "require";
constexpr std::string_view kIndirectGroup = "indirect";

// Requirements flagged indirect form their own group, which the sort in dependencies puts first,
// since "indirect" sorts before "require".
std::string_view group_of(const Require& r) { return r.indirect ? kIndirectGroup : kRequireGroup; }

Evidence marker(std::string path, std::string detail) { return Evidence{"marker-file", std::move(path), std::nullopt, std::move(detail)}; }

// "line L, column C: what", as the other manifest readers say it.
std::string position_text(const ModError& e) {
    if (!e.line) return e.message;
    return "line " + std::to_string(e.line) + ", column " + std::to_string(e.column) + ": " + e.message;
}

void parse_problem(std::vector<Problem>& out, const std::vector<ModError>& errors, const std::string& path,
                   const std::string& dir) {
    if (errors.empty()) return;
    // Only the first error is reported, so one broken manifest yields a single ManifestUnparsable
    // problem however many errors its parser met.
    out.push_back({ProblemKind::ManifestUnparsable, {position_text(errors.front())}, path, dir});
}

DependencySet dependencies(const Module& m) {
    DependencySet set;
    set.ecosystem = "go";
    set.package_manager = "go";
    set.manifests.push_back({m.manifest, "go-mod"});
    for (const Require& r : m.mod->requirements) {
        DeclaredDep d;
        d.name = r.path;
        d.raw = r.path + " " + r.version;
        d.specifier = r.version;
        d.group = std::string(group_of(r));
        d.source = SourceRef{m.manifest, r.span};
        set.declared.push_back(std::move(d));
    }
    // Stable, so requirements with equal group and path keep their go.mod order.
    std::stable_sort(set.declared.begin(), set.declared.end(), [](const DeclaredDep& a, const DeclaredDep& b) {
        return a.group != b.group ? a.group < b.group : a.name < b.name;
    });
    return set;
}

std::vector<Technology> technologies(FileSet& files, const Module& m) {
    std::vector<Technology> out;
    Technology go{"go", "language", "primary", "high", {}};
    go.evidence.push_back(marker(m.manifest, "go.mod"));
    // vendor/modules.txt would say as much, but the walk leaves vendor/ out.
    if (std::string sum = join_path(m.dir, "go.sum"); files.contains(sum)) go.evidence.push_back(marker(sum, "go.sum"));
    // Every main-package candidate adds evidence for the language, whether or not it became the
    // start.
    for (size_t i : m.candidates) go.evidence.push_back(marker(m.mains[i].file, "package main with func main"));
    if (m.mod) {
        for (const Require& r : m.mod->requirements) {
            // Indirect requirements never make a framework technology.
            if (r.indirect) continue;
            std::optional<std::string_view> name = framework_of(r.path);
            if (!name) continue;
            // Two requirements mapping to one name, such as github.com/labstack/echo and
            // github.com/labstack/echo/v4, share one Technology and each add evidence to it.
            auto known = std::find_if(out.begin(), out.end(), [&](const Technology& t) { return t.name == *name; });
            if (known == out.end()) known = out.insert(out.end(), Technology{std::string(*name), "framework", "primary", "high", {}});
            known->evidence.push_back(Evidence{"dependency-declared", m.manifest, r.span,
                                               r.path + " " + r.version + " in `" + std::string(kRequireGroup) + "`"});
        }
    }
    // Once a framework is found, it leads and go only supports; go is placed first either way.
    if (!out.empty()) go.role = "supporting";
    out.insert(out.begin(), std::move(go));
    return out;
}

// `go build` into ./bin, and the binary it leaves, both run from the module's
// directory. Every word is an import path or a binary name, so the command
// needs no quoting.
void commands(const Module& m, GoApplication& app) {
    // No command without a chosen start package and a binary name; module_problems may report
    // SeveralMains for the missing start.
    if (!m.start || m.binary.empty()) return;
    std::string binary = "./bin/" + m.binary;
    std::string_view package = relative_to(m.mains[*m.start].dir, m.dir);
    // A main package in the module's own directory builds as "."; one in cmd/api below it, with
    // binary "api", gives `go build -o ./bin/api ./cmd/api` and a start of `./bin/api`.
    std::string target = package.empty() ? std::string(".") : "./" + std::string(package);
    SourceRef source{m.manifest, std::nullopt};
    std::vector<std::string> build{"go", "build", "-o", binary, target};
    app.build_scripts.push_back(BuildScript{"build", diag::join(build, " "), std::nullopt, std::nullopt, build, source});
    app.start = BuildScript{"start", binary, std::nullopt, std::nullopt, std::vector<std::string>{binary}, source};
}

using WorkspacesByDir = std::map<std::string_view, const WorkFileAt*>;

// The nearest go.work at or above the module, when it uses the module.
const WorkFileAt* workspace_of(const WorkspacesByDir& workspaces, const Module& m) {
    // Only the nearest go.work decides: a module it does not list gets no workspace, even when a
    // go.work farther up lists it. The members must be sorted for binary_search.
    for (std::string_view dir : ancestor_dirs(m.dir)) {
        auto it = workspaces.find(dir);
        if (it == workspaces.end()) continue;
        const std::vector<std::string>& members = it->second->members;
        return std::binary_search(members.begin(), members.end(), m.dir) ? it->second : nullptr;
    }
    return nullptr;
}

std::vector<VersionPin> pins(FileSet& files, const WorkspacesByDir& workspaces, const Module& m) {
    std::vector<VersionPin> out = runtime::version_pins(files, m.dir, kFiles);
    auto add_toolchain = [&](const std::optional<std::string>& toolchain, const std::string& source) {
        // A toolchain of "default" pins nothing and is skipped.
        if (toolchain && *toolchain != "default") out.push_back({source, *toolchain});
    };
    if (m.mod) add_toolchain(m.mod->toolchain, m.manifest);
    if (const WorkFileAt* w = workspace_of(workspaces, m); w && w->work) {
        // The workspace's go line and toolchain pin the module as well; sort_pins then orders the
        // pins from all sources together.
        if (w->work->go) out.push_back({w->manifest, *w->work->go});
        add_toolchain(w->work->toolchain, w->manifest);
    }
    runtime::sort_pins(out);
    return out;
}

void module_problems(const Module& m, std::vector<Problem>& out) {
    if (m.mod) {
        parse_problem(out, m.mod->errors, m.manifest, m.dir);
        const ModFile& f = *m.mod;
        // The toolchain's version is compared with the go line; a toolchain of go1.21.0 under go
        // 1.22 is older and reports ToolchainOlder with both values.
        std::string_view running = f.toolchain ? toolchain_version(*f.toolchain) : std::string_view();
        if (!running.empty() && f.go && compare_go_versions(running, *f.go) < 0)
            out.push_back({ProblemKind::ToolchainOlder, {*f.toolchain, *f.go}, m.manifest, m.dir});
    }
    // A lone candidate without a start reports nothing here; only a choice left open among several
    // does, listing their record directories.
    if (!m.start && m.candidates.size() > 1) {
        std::vector<std::string> dirs;
        for (size_t i : m.candidates) dirs.push_back(record_dir(m.mains[i].dir));
        out.push_back({ProblemKind::SeveralMains, {diag::join(dirs)}, m.manifest, m.dir});
    }
}

}  // namespace

std::optional<std::string_view> framework_of(std::string_view module_path) {
    for (const Framework& f : kFrameworks) {
        if (!module_path.starts_with(f.module)) continue;
        std::string_view rest = module_path.substr(f.module.size());
        // The rest must be empty or a slash and a major version element, so
        // github.com/labstack/echo/v4 matches echo while github.com/gin-gonic/ginx does not match
        // gin.
        if (rest.empty() || (rest[0] == '/' && is_major_version_element(rest.substr(1)))) return f.name;
    }
    return std::nullopt;
}

Findings describe(FileSet& files, const Modules& modules) {
    Findings out;
    WorkspacesByDir workspaces;
    // Keys view the directories held in `modules.workspaces`, which must outlive the map.
    for (const WorkFileAt& w : modules.workspaces) workspaces.emplace(w.dir, &w);
    for (const Module& m : modules.modules) {
        // Problems are recorded for every module, including one that makes no application.
        module_problems(m, out.problems);
        if (m.candidates.empty()) continue;
        GoApplication app;
        app.dir = m.dir;
        if (m.mod) {
            app.name = m.mod->module;
            app.go_requirement = m.mod->go;
            app.dependencies = dependencies(m);
        } else {
            // Without a parsed go.mod the set still names its manifest but declares no
            // requirements.
            app.dependencies = DependencySet{"go", "go", std::nullopt, {{m.manifest, "go-mod"}}, {}};
        }
        app.technologies = technologies(files, m);
        commands(m, app);
        app.pins = pins(files, workspaces, m);
        out.applications.push_back(std::move(app));
    }
    for (const WorkFileAt& w : modules.workspaces)
        if (w.work) parse_problem(out.problems, w.work->errors, w.manifest, w.dir);
    return out;
}

}  // namespace tolvane::go
