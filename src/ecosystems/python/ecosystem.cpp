/*
 * Registers Python with the ecosystem registry and turns analysed Python projects into units. The
 * rule tables say which files Python claims, which sources it reads and which directories scans
 * skip. discover_python records a root uv workspace, runs project discovery, and emits a full unit
 * for each project that shows anything and an empty unit for the rest. project_unit and
 * server_start translate a Project into technologies, an entrypoint, a start command, dependencies
 * and runtime facts. The registry entry at the end wires these functions together.
 */
#include "ecosystems/python/ecosystem.h"

#include <algorithm>

#include "diag/diagnostics.h"
#include "ecosystems/assembly/commands.h"
#include "ecosystems/assembly/merge_technology.h"
#include "ecosystems/claims/claims.h"
#include "ecosystems/python/discover.h"
#include "ecosystems/workspace/workspace.h"
#include "support/path/path.h"

namespace tolvane::python {

namespace {

using eco::Role;

// Project-role rules make a project directory, Manifest-role rules only feed one, and Pin rules
// supply version pins. The third field is the manifest kind recorded for a match.
constexpr eco::FileRule kRules[] = {
    {"pyproject.toml", Role::Project, "pyproject"},
    {"requirements.txt", Role::Project, "requirements"},
    {"Pipfile", Role::Project, "pipfile"},
    {"setup.py", Role::Project, "setup-py"},
    {"manage.py", Role::Boundary},
    {"setup.cfg", Role::Manifest, "setup-cfg"},
    {"requirements*.txt", Role::Manifest, "requirements"},
    {"requirements/*.txt", Role::Manifest, "requirements"},
    {".python-version", Role::Pin},
    {".tool-versions", Role::Pin, {}, "python"},
};

constexpr std::string_view kSources[] = {"py", "pyw"};

constexpr std::string_view kEnvMarkers[] = {"pyvenv.cfg", "bin/activate", "PKG-INFO"};
// env, build and dist carry kEnvMarkers, the files of a virtual environment or built package. Such
// common names are therefore paired with what they hold, unlike the other entries.
constexpr eco::Exclusion kExclusions[] = {
    {"venv"},          {".tox"},        {".nox"},          {".venv"},        {".eggs"},
    {"__pycache__"},   {".mypy_cache"}, {".ruff_cache"},   {"site-packages"}, {".pytest_cache"},
    {"*.egg-info"},    {"env", kEnvMarkers}, {"build", kEnvMarkers}, {"dist", kEnvMarkers},
};

// The word lists name the values Python records may carry. infer_package_manager returns only
// kManagers values or "unknown".
constexpr std::string_view kTechnologies[] = {"python",  "django", "fastapi", "flask",  "litestar", "starlette",
                                              "quart",   "sanic",  "falcon",  "aiohttp", "streamlit", "gradio"};
constexpr std::string_view kManifestKinds[] = {"pyproject", "setup-py",  "setup-cfg",
                                               "pipfile",   "requirements", "inline-script"};
constexpr std::string_view kManagers[] = {"uv", "poetry", "pdm", "pipenv", "pip"};
constexpr std::string_view kWorkspaceKinds[] = {"uv"};
constexpr std::string_view kEntrypointKinds[] = {"asgi", "wsgi", "aiohttp"};
constexpr std::string_view kEntrypointSources[] = {
    "hint",       "tool-fastapi", "procfile", "django-settings", "launch-string", "flask-env", "dockerfile",
    "compose",    "fly",          "render",   "railway",         "app-json",      "nixpacks",  "inferred"};

// Python is named with what shows it: the project's evidence, else what its
// framework search found, else its manifests.
std::vector<Evidence> language_evidence(const Project& project) {
    // The first non-empty source wins. Marker-file entries for manifests are made only when
    // neither project evidence nor any target evidence exists.
    if (!project.evidence.empty()) return project.evidence;
    std::vector<Evidence> out;
    for (const DeployTarget& t : project.targets) out.insert(out.end(), t.evidence.begin(), t.evidence.end());
    if (!out.empty() || !project.dependencies) return out;
    for (const ManifestRef& m : project.dependencies->manifests)
        out.push_back({"marker-file", m.path, std::nullopt, "Python manifest (" + m.kind + ")"});
    return out;
}

// A project made of loose .py files, with no manifest and no framework
// found, shows nothing: its unit brings no facts to the application of its
// directory, and its diagnostics stay the result's.
bool shows_anything(const Project& project) {
    // A manifest, a primary framework or a deploy target is enough.
    return !project.primaries.empty() || !project.targets.empty() ||
           (project.dependencies && !project.dependencies->manifests.empty());
}

eco::Findings discover_python(eco::Scope& scope) {
    eco::Findings out;
    FileSet& files = scope.files;
    // The root workspace is reported before any unit, independent of which projects show anything.
    if (std::optional<eco::Declared> declared = root_workspace(files)) out.workspaces.push_back(std::move(*declared));
    const eco::Request& r = scope.request;
    for (const Project& project :
         discover(files, scope.claims, scope.index, r.application_filter, r.scan_origin, r.entrypoint, scope.stated))
        if (shows_anything(project)) {
            out.units.push_back(project_unit(project));
        } else {
            out.diagnostics.insert(out.diagnostics.end(), project.diagnostics.begin(), project.diagnostics.end());
            eco::Unit silent;
            silent.ecosystem = &eco::registered::python;
            silent.dir = project.dir;
            out.units.push_back(std::move(silent));
        }
    return out;
}

// Gives nothing when dir holds no uv workspace table; otherwise whether relative is one of its
// members.
std::optional<bool> member_above(const std::string& dir, std::string_view relative, fs::Links links) {
    std::optional<UvWorkspace> table = workspace::read_workspace_table(dir, links);
    if (!table) return std::nullopt;
    return workspace::uv_member(dir, relative, *table);
}

void place_runtime(Application& application, eco::RuntimeFacts facts) {
    application.python = PythonInfo{std::move(facts.requires_version), std::move(facts.pins)};
}

}  // namespace

const std::span<const eco::FileRule> kFiles = kRules;

// Reads only the root pyproject.toml and returns nothing when it is missing or has no workspace
// table. The directory "" marks the workspace as the root's.
std::optional<eco::Declared> root_workspace(FileSet& files) {
    std::optional<std::string> text = files.read_str("pyproject.toml");
    std::optional<workspace::RootTable> table = text ? workspace::workspace_table_of(*text) : std::nullopt;
    if (!table) return std::nullopt;
    workspace::ExpandedWorkspace expanded = workspace::expand_workspace(files, table->workspace, table->has_project);
    return eco::Declared{"", expanded.workspace.kind, std::move(expanded.workspace.members),
                         std::move(expanded.diagnostics)};
}

// Example, with from empty: a WSGI factory create in app.main gives the words gunicorn,
// app.main:create(). The same ASGI factory gives uvicorn, --factory, app.main:create.
BuildScript server_start(const Entrypoint& entrypoint, const std::string& application_dir,
                         const std::string& module_file, bool coroutine_factory) {
    const std::string from = path_from(entrypoint.import_root, application_dir);
    const std::string target = entrypoint.module + ":" + entrypoint.attribute;
    std::vector<std::string> words;
    if (entrypoint.kind == "wsgi" || entrypoint.kind == "aiohttp") {
        words = {"gunicorn"};
        if (!from.empty()) words.insert(words.end(), {"--chdir", from});
        // A coroutine factory stays uncalled in the target so aiohttp's worker can await it.
        words.push_back(entrypoint.is_factory && !coroutine_factory ? target + "()" : target);
        if (entrypoint.kind == "aiohttp") words.insert(words.end(), {"--worker-class", "aiohttp.GunicornWebWorker"});
    } else {
        words = {"uvicorn"};
        if (entrypoint.is_factory) words.push_back("--factory");
        if (!from.empty()) words.insert(words.end(), {"--app-dir", from});
        words.push_back(target);
    }
    return assembly::derived_command("start", std::move(words), module_file);
}

eco::Unit project_unit(const Project& project) {
    eco::Unit unit;
    unit.ecosystem = &eco::registered::python;
    unit.dir = project.dir;
    unit.name = project.name;
    unit.stands_alone = project.is_application;

    // The union of primaries and target frameworks, sorted and deduplicated, so each framework
    // yields one technology.
    std::vector<std::string> frameworks = project.primaries;
    for (const DeployTarget& t : project.targets) frameworks.push_back(t.framework);
    std::sort(frameworks.begin(), frameworks.end());
    frameworks.erase(std::unique(frameworks.begin(), frameworks.end()), frameworks.end());

    // A framework found by its declaration alone files that evidence under
    // the language, as the project's own.
    unit.technologies.push_back({"python", "language", "supporting", "high", language_evidence(project)});
    for (const std::string& name : frameworks) {
        // A framework with a target takes that first target's confidence and evidence; one found
        // only as a primary gets high confidence and the project's evidence.
        auto target = std::find_if(project.targets.begin(), project.targets.end(),
                                   [&](const DeployTarget& t) { return t.framework == name; });
        if (target != project.targets.end())
            unit.technologies.push_back({name, "framework", "primary", target->confidence, target->evidence});
        else
            unit.technologies.push_back({name, "framework", "primary", "high", project.evidence});
    }
    // Only the first target with an entrypoint or a start sets the unit's. When it has no start,
    // the continue above guarantees an entrypoint for server_start.
    for (const DeployTarget& t : project.targets) {
        if (!t.entrypoint && !t.start) continue;
        unit.entrypoint = t.entrypoint;
        // The start the framework or the entrypoint implies; a command a
        // deployment file states replaces it when the application is
        // assembled.
        if (t.start)
            unit.start = t.start;
        else
            unit.start = server_start(*t.entrypoint, record_dir(project.dir), t.entrypoint_file);
        break;
    }
    if (project.dependencies) unit.dependencies.push_back(*project.dependencies);
    unit.env_vars = project.env_vars;
    unit.runtime = eco::RuntimeFacts{project.requires_python, project.version_pins};
    unit.diagnostics = project.diagnostics;
    // Target diagnostics join the project's before one sort and dedup, so a diagnostic both carry
    // appears once.
    for (const DeployTarget& t : project.targets)
        unit.diagnostics.insert(unit.diagnostics.end(), t.diagnostics.begin(), t.diagnostics.end());
    diag::sort_and_dedup(unit.diagnostics);
    return unit;
}

}  // namespace tolvane::python

namespace tolvane::eco::registered {

// Links the rule tables, word lists and Python's functions into the registry entry the engine
// looks up by name.
extern const Ecosystem python{
    .name = "python",
    .title = "Python",
    .files = python::kRules,
    .sources = python::kSources,
    .exclusions = python::kExclusions,
    .words = {python::kTechnologies, python::kManifestKinds, python::kManagers, {}, python::kWorkspaceKinds,
              python::kEntrypointSources, python::kEntrypointKinds},
    .discover = &python::discover_python,
    .member_above = &python::member_above,
    .place_runtime = &python::place_runtime,
    .reads_entrypoint = true,
};

}  // namespace tolvane::eco::registered
