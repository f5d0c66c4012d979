/*
 * Finds the Python projects of a file set and analyses each one into a Project record. Discovery
 * starts from the directories the claims give to pyproject.toml. It adds the directories of other
 * project-role files that no pyproject absorbs, and falls back to the root when only loose .py
 * files exist. It then runs analyze_project once per directory, in set order, with one
 * DeclaredBudget shared across them. analyze_project loads the pyproject, gathers declared
 * dependencies and infers the package manager. It then runs the framework detectors with the
 * stated deployment commands and assembles requires-python, version pins, evidence and
 * diagnostics.
 */
#include "ecosystems/python/discover.h"

#include <algorithm>
#include <set>

#include "diag/diagnostics.h"
#include "ecosystems/assembly/commands.h"
#include "ecosystems/claims/claims.h"
#include "ecosystems/deploy/survey.h"
#include "ecosystems/python/ecosystem.h"
#include "ecosystems/python/frameworks/detection.h"
#include "ecosystems/python/manifest/declared_budget.h"
#include "ecosystems/python/manifest/manifests.h"
#include "ecosystems/python/source.h"
#include "ecosystems/runtime/pins.h"
#include "support/path/path.h"
#include "support/pep440/pep440.h"

namespace tolvane::python {

namespace {

// Whether a pyproject.toml directory absorbs a manifest directory: the same
// directory, or one below a non-root pyproject.
bool absorbed(const std::vector<std::string>& pyproject_dirs, const std::string& dir) {
    // The root pyproject (empty r) absorbs only files at the root itself. Without that case, a
    // root pyproject would swallow every subdirectory's requirements.txt or Pipfile and stop it
    // from making its own project.
    for (const std::string& r : pyproject_dirs)
        if (r.empty() ? dir.empty() : is_within(dir, r)) return true;
    return false;
}

// A null pointer gives false, so callers can pass the result of a failed load. Every level down to
// [tool.uv.workspace] must be present.
bool is_workspace_root(const PyProject* p) { return p && p->tool && p->tool->uv && p->tool->uv->workspace; }

// Returns the [tool.poetry] table when poetry is true and the [tool.pdm] table otherwise. It
// returns null when [tool] or that table is absent; callers only test presence.
const toml::Value* tool_key(const PyProject& p, bool poetry) {
    if (!p.tool) return nullptr;
    return poetry ? (p.tool->poetry ? &*p.tool->poetry : nullptr) : (p.tool->pdm ? &*p.tool->pdm : nullptr);
}

// Emits ContradictoryPythonPins for each pin whose version parses but lies outside
// requires-python. Nothing is reported when requires-python is missing or is not a parseable PEP
// 440 specifier set, as with Poetry's "^3.11". Pins that do not parse as versions are skipped, not
// flagged.
void add_pin_contradictions(const Project& project, const std::string& display_dir, std::vector<Diagnostic>& out) {
    if (!project.requires_python) return;
    std::optional<pep440::SpecifierSet> specifiers = pep440::parse_specifier_set(*project.requires_python);
    if (!specifiers) return;
    for (const VersionPin& pin : project.version_pins) {
        std::string_view value = pin.value;
        // The runtime.txt prefix and any leading v or V are stripped before parsing, so a pin of
        // "v3.12" is checked as 3.12. The message still quotes the pin as written.
        if (value.starts_with(runtime::kRuntimeTxtPython)) value.remove_prefix(runtime::kRuntimeTxtPython.size());
        while (!value.empty() && (value[0] == 'v' || value[0] == 'V')) value.remove_prefix(1);
        std::optional<pep440::Version> version = pep440::parse_version(value);
        if (!version || specifiers->contains(*version)) continue;
        out.push_back(diag::make(diag::Code::ContradictoryPythonPins,
                                 {pin.source + " pins " + pin.value + " but requires-python is " +
                                  *project.requires_python},
                                 display_dir));
    }
}

}  // namespace

// Pyproject tables are checked first; a [project] with an empty dependencies list does not count.
// The walk then goes from dir up through each parent looking for uv.lock. It tests the root ("")
// last and stops there, so a lock at the root ties every project below it.
bool tied_to_uv(const FileSet& file_set, std::string_view dir, const PyProject* pyproject) {
    if (pyproject) {
        if (pyproject->tool && pyproject->tool->uv) return true;
        if (pyproject->dependency_groups) return true;
        if (pyproject->project && pyproject->project->dependencies && !pyproject->project->dependencies->empty())
            return true;
    }
    // The lock of the project, or of the workspace it is a member of.
    for (std::string_view d = dir;; d = parent_path(d)) {
        if (file_set.contains(join_path(d, "uv.lock"))) return true;
        if (d.empty()) return false;
    }
}

// Precedence runs poetry ([tool.poetry] or a poetry* build backend), then pdm likewise, then
// pipenv for a Pipfile, then uv, then pip, else "unknown". A pyproject with both poetry and pdm
// markers gives poetry. Example: a pyproject with only [tool.ruff] beside requirements.txt and no
// uv tie falls to "pip"; the same project without requirement files gives "uv".
std::string infer_package_manager(const PyProject* pyproject, bool has_pyproject_path,
                                  const std::vector<ManifestRef>& manifests, bool has_requirement_files,
                                  bool uv_tied) {
    if (pyproject) {
        std::string_view backend;
        if (pyproject->build_system && pyproject->build_system->build_backend) backend = *pyproject->build_system->build_backend;
        if (tool_key(*pyproject, true)) return "poetry";
        if (backend.starts_with("poetry")) return "poetry";
        if (tool_key(*pyproject, false)) return "pdm";
        if (backend.starts_with("pdm")) return "pdm";
    }
    auto has_kind = [&](std::string_view kind) {
        return std::any_of(manifests.begin(), manifests.end(), [&](const ManifestRef& m) { return m.kind == kind; });
    };
    // A Pipfile outranks a pyproject that names neither poetry nor pdm, and outranks requirement
    // files.
    if (has_kind("pipfile")) return "pipenv";
    // A pyproject that only configures tools says nothing of how a project
    // with requirement files installs.
    if (has_pyproject_path && (uv_tied || !has_requirement_files)) return "uv";
    // With no pyproject path, an inline script's metadata still points to uv, ahead of requirement
    // files.
    if (has_kind("inline-script")) return "uv";
    if (has_requirement_files) return "pip";
    return "unknown";
}

// For the root project (empty dir) only an empty origin matches. For any other dir the origin must
// lie within it. Example: origin "api/src" matches dir "api" but not dir "".
bool origin_matches(std::string_view origin, std::string_view dir) {
    return dir.empty() ? origin.empty() : is_within(origin, dir);
}

// Builds the claims from file_set and surveys deployment files within the claims' boundaries. It
// then hands off to the full overload with Python's index in the registry.
std::vector<Project> discover(FileSet& file_set, const std::optional<std::string>& application_filter,
                              std::string_view scan_origin, const std::optional<std::string>& entrypoint) {
    eco::Claims claims(file_set);
    deploy::Survey stated = deploy::survey(file_set, claims.boundaries());
    return discover(file_set, claims, *eco::find("python"), application_filter, scan_origin, entrypoint, stated);
}

std::vector<Project> discover(FileSet& file_set, const eco::Claims& claims, size_t index,
                              const std::optional<std::string>& application_filter, std::string_view scan_origin,
                              const std::optional<std::string>& entrypoint, const deploy::Survey& stated) {
    // A pyproject.toml makes a project; the other project files make one
    // unless a pyproject.toml there or above (below the root) absorbs them.
    std::vector<std::string> pyproject_dirs = claims.dirs(index, "pyproject.toml");
    // A std::set collapses duplicate directories and yields projects in byte-wise directory order.
    std::set<std::string> dirs(pyproject_dirs.begin(), pyproject_dirs.end());
    for (const eco::Claims::Claim& c : claims.of(index)) {
        // Only Project-role rules make projects; pyproject.toml directories are already in the
        // set.
        if (c.rule->role != eco::Role::Project || c.rule->pattern == "pyproject.toml") continue;
        // With no pyproject anywhere nothing can absorb, so the absorption scan is skipped.
        if (pyproject_dirs.empty() || !absorbed(pyproject_dirs, c.dir)) dirs.insert(c.dir);
    }
    // When no project file exists but any .py file does, the root becomes one loose-file project.
    // With no .py files either, the result is empty.
    if (dirs.empty()) {
        bool any_python = std::any_of(file_set.files().begin(), file_set.files().end(),
                                      [](const FileEntry& e) { return e.path.ends_with(".py"); });
        if (any_python) dirs.insert("");
    }
    std::vector<Project> projects;
    DeclaredBudget budget(&file_set.work());  // shared: the result's cap counts every project
    for (const std::string& dir : dirs) {
        // A filter picks exactly the directory equal to it. Without one, origin_matches decides.
        // Only projects that apply receive the entrypoint override; the others get none.
        bool applies = application_filter ? *application_filter == dir : origin_matches(scan_origin, dir);
        std::vector<std::string> nested;
        // nested holds every other project directory inside this one, and for the root all the
        // others. Example: dirs {"", "api", "api/worker"} gives "" both others and gives "api"
        // only "api/worker".
        for (const std::string& other : dirs)
            if (other != dir && (dir.empty() || is_within(other, dir))) nested.push_back(other);
        projects.push_back(
            analyze_project(file_set, dir, applies ? entrypoint : std::nullopt, &budget, std::move(nested), stated.at(dir)));
    }
    return projects;
}

namespace {

// What a project's manifests declare, in (name, source path) order, and the
// requires-python of its first inline script that states one.
struct Declared {
    // Sorted by name, then by source path, after all manifests are read; the same name from two
    // manifests stays twice.
    std::vector<DeclaredDep> dependencies;
    // Taken from the first script in files.inline_scripts order that states one.
    std::optional<std::string> script_requires_python;
};

// from is taken by value, so callers pass temporaries or std::move and its elements are moved onto
// the end of to.
template <class T>
void append(std::vector<T>& to, std::vector<T> from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// A pyproject without [project] that is still sound: Poetry 1.x declares
// the project in [tool.poetry], and one of only [tool.*] tables configures
// tools.
bool declares_by_tool(const PyProject& p) {
    // [tool.poetry] alone suffices. Otherwise [tool] must exist with neither [dependency-groups]
    // nor [build-system]. Example: a file with only [tool.ruff] passes; one with [build-system]
    // and no [project] does not.
    if (p.tool && p.tool->poetry) return true;
    return !p.dependency_groups && !p.build_system && p.tool;
}

// The project's pyproject.toml, parsed; TL202 when it declares neither a
// project nor a uv workspace.
std::optional<PyProject> project_pyproject(FileSet& file_set, const ProjectFiles& files,
                                           std::vector<Diagnostic>& diagnostics) {
    // With no pyproject path there is nothing to load and no diagnostic.
    if (!files.pyproject) return std::nullopt;
    LoadedPyProject loaded = load_pyproject(file_set, *files.pyproject);
    append(diagnostics, std::move(loaded.diagnostics));
    const std::optional<PyProject>& p = loaded.pyproject;
    // The NoProjectTable diagnostic is added, but the parsed file is still returned, so later
    // steps use whatever tables it has.
    if (p && !p->project && !is_workspace_root(&*p) && !declares_by_tool(*p))
        diagnostics.push_back(diag::make(diag::Code::NoProjectTable, {}, *files.pyproject));
    return std::move(loaded.pyproject);
}

// Reads the pyproject, then requirement files, then inline scripts, then a Pipfile in dir, all
// against the same budget. When the cap is reached, later sources are the ones cut. Unreadable
// scripts are skipped. Capping diagnostics the budget yields here are attached to this project and
// mark the whole file set incomplete.
Declared declared_dependencies(FileSet& file_set, std::string_view dir, const ProjectFiles& files,
                               const PyProject* pyproject, DeclaredBudget& budget,
                               std::vector<Diagnostic>& diagnostics) {
    Declared out;
    // pyproject is non-null only when files.pyproject was loaded, so the path dereference here has
    // a value.
    if (pyproject) out.dependencies = pyproject_deps(*pyproject, *files.pyproject, budget);
    requirements_project_deps(file_set, files.requirement_files, out.dependencies, budget, diagnostics);
    for (const std::string& script : files.inline_scripts) {
        std::optional<std::string> text = read_source(file_set, script).text;
        if (!text) continue;
        InlineScript found = inline_script_deps(*text, script, &budget);
        append(out.dependencies, std::move(found.dependencies));
        // Later scripts still add dependencies but cannot replace the requires-python already
        // taken.
        if (!out.script_requires_python && found.requires_python)
            out.script_requires_python = std::move(found.requires_python);
    }
    std::string pipfile = join_path(dir, "Pipfile");
    if (file_set.contains(pipfile)) {
        if (std::optional<std::string> text = file_set.read_str(pipfile))
            append(out.dependencies, pipfile_deps(*text, pipfile, &budget));
    }
    std::vector<Diagnostic> capped = budget.take_diagnostics();
    if (!capped.empty()) file_set.mark_incomplete();
    append(diagnostics, std::move(capped));
    // stable_sort keeps reading order among entries with equal name and source path.
    std::stable_sort(out.dependencies.begin(), out.dependencies.end(), [](const DeclaredDep& a, const DeclaredDep& b) {
        return a.name != b.name ? a.name < b.name : a.source.path < b.source.path;
    });
    return out;
}

// TL300 when pyproject.toml and a requirements.txt beside it both declare
// dependencies; TL306 for a manager whose lock the analysis does not read.
void manifest_diagnostics(std::string_view dir, const ProjectFiles& files, const PyProject* pyproject,
                          std::string_view manager, std::vector<Diagnostic>& diagnostics) {
    // TL300 needs a non-empty [project].dependencies and a file named exactly requirements.txt;
    // requirements-dev.txt alone does not trigger it.
    if (pyproject && pyproject->project && pyproject->project->dependencies &&
        !pyproject->project->dependencies->empty()) {
        bool beside = std::any_of(files.requirement_files.begin(), files.requirement_files.end(),
                                  [](const std::string& f) { return file_name(f) == "requirements.txt"; });
        if (beside) diagnostics.push_back(diag::make(diag::Code::TwoDependencySources, {}, record_dir(dir)));
    }
    // uv, pip and unknown get no TL306.
    if (manager == "poetry" || manager == "pipenv" || manager == "pdm")
        diagnostics.push_back(diag::make(diag::Code::NonUvPackageManager, {manager}, record_dir(dir)));
}

// What the framework detectors see besides the manifests: setup.py's
// framework mentions and the server the Procfile's web process starts,
// which may serve any framework and so is read once.
std::optional<SetupPy> setup_py_of(FileSet& file_set, std::string_view dir) {
    // Returns nothing when setup.py is absent or unreadable; otherwise only the framework mentions
    // found in its text.
    std::string path = join_path(dir, "setup.py");
    std::optional<std::string> text = read_source(file_set, path).text;
    if (!text) return std::nullopt;
    return SetupPy{path, setup_py_requirement_mentions(*text)};
}

// The stated web commands that start a Python server on an app of the
// project, with the server's directory made relative to the project's.
std::vector<entrypoint::StatedServer> stated_servers(const deploy::Statement* stated, std::string_view dir) {
    // Commands given as argv are rendered to shell text first, so one parser reads both forms.
    // Commands are dropped when their source maps to no resolution kind, when they start no
    // recognised server, or when their workdir lies outside dir. A missing workdir counts as dir
    // itself. Example: a command run from "api/src" for project "api" gets "src" joined in front
    // of the server's workdir.
    std::vector<entrypoint::StatedServer> out;
    if (!stated) return out;
    for (const deploy::StatedCommand& c : stated->starts) {
        std::optional<entrypoint::ResolutionKind> kind = entrypoint::stated_kind(c.source);
        std::optional<entrypoint::ServerCommand> server =
            entrypoint::server_command(c.command.argv ? assembly::shell_text(*c.command.argv) : c.command.text);
        if (!kind || !server) continue;
        std::string_view workdir = c.workdir ? std::string_view(*c.workdir) : dir;
        if (!is_within(workdir, dir)) continue;
        server->workdir = join_path(relative_to(workdir, dir), server->workdir);
        out.push_back({std::move(*server), *kind, c.file});
    }
    return out;
}

// A stated command that starts another app than the one found: the
// analysis chose, and the file that states the command says otherwise.
void stated_disagreements(const std::vector<entrypoint::StatedServer>& servers,
                          const std::vector<DeployTarget>& targets, std::vector<Diagnostic>& diagnostics) {
    // Only the first target that has an entrypoint is compared, in the order the detectors
    // produced targets.
    auto chosen = std::find_if(targets.begin(), targets.end(), [](const DeployTarget& t) { return t.entrypoint; });
    if (chosen == targets.end()) return;
    const std::string& found = chosen->entrypoint->as_string;
    for (const entrypoint::StatedServer& s : servers) {
        std::string named = s.command.module + ":" + s.command.attribute;
        // Texts are compared exactly, and each stated server that differs yields its own
        // diagnostic, located in the file that states it.
        if (named != found)
            diagnostics.push_back(
                diag::make(diag::Code::StatedEntrypointDiffers, {s.file, named, found}, s.file));
    }
}

// Runs the Django, instance-app, Flask and script detectors in that order on one context. Two
// return detections that are merged in; two are handed the accumulating detection. Primaries are
// sorted at the end but not deduplicated here.
Detection detect_frameworks(Context context) {
    Detection detection;
    detection.merge(django::detect(context));
    instance_apps::detect(context, detection);
    detection.merge(flask::detect(context));
    scripts::detect(context, detection);
    std::sort(detection.primaries.begin(), detection.primaries.end());
    return detection;
}

// Poetry states the supported Pythons as its `python` dependency, in its
// own syntax ("^3.11"), kept as written.
std::optional<std::string> poetry_python(const PyProject* pyproject) {
    // Each missing level (no pyproject, no [tool.poetry], no dependencies table) gives nothing, as
    // does a python entry that is not a string.
    if (!pyproject || !pyproject->tool || !pyproject->tool->poetry) return std::nullopt;
    const toml::Value* deps = pyproject->tool->poetry->get("dependencies");
    if (!deps || !deps->is_table()) return std::nullopt;
    const toml::Value* python = deps->get("python");
    if (python && python->is_string()) return python->text;
    return std::nullopt;
}

// [project].name wins over [tool.poetry].name; a non-string Poetry name gives nothing.
std::optional<std::string> project_name(const PyProject* pyproject) {
    if (!pyproject) return std::nullopt;
    if (pyproject->project && pyproject->project->name) return pyproject->project->name;
    if (!pyproject->tool || !pyproject->tool->poetry) return std::nullopt;
    const toml::Value* name = pyproject->tool->poetry->get("name");
    if (name && name->is_string()) return name->text;
    return std::nullopt;
}

}  // namespace

// Steps run in dependency order. The pyproject feeds declared dependencies and the manager, and
// both feed the detectors. The detectors' targets are checked against the stated servers before
// the record is filled.
Project analyze_project(FileSet& file_set, std::string_view dir_in, const std::optional<std::string>& entrypoint,
                        DeclaredBudget* budget, std::vector<std::string> nested_dirs, const deploy::Statement* stated) {
    std::string dir(dir_in);
    std::vector<Diagnostic> diagnostics;
    ProjectFiles files = project_files(file_set, dir);
    std::optional<PyProject> loaded = project_pyproject(file_set, files, diagnostics);
    const PyProject* pyproject = loaded ? &*loaded : nullptr;
    // own is used only when the caller passes no budget, so a single-project call still has a cap.
    DeclaredBudget own(&file_set.work());
    Declared declared =
        declared_dependencies(file_set, dir, files, pyproject, budget ? *budget : own, diagnostics);
    std::string manager = infer_package_manager(pyproject, files.pyproject.has_value(), files.manifests,
                                                !files.requirement_files.empty(), tied_to_uv(file_set, dir, pyproject));
    manifest_diagnostics(dir, files, pyproject, manager, diagnostics);

    std::optional<SetupPy> setup_py = setup_py_of(file_set, dir);
    std::vector<entrypoint::StatedServer> servers = stated_servers(stated, dir);
    Detection detection = detect_frameworks(Context{std::move(setup_py), file_set, dir, declared.dependencies, manager,
                                                    pyproject, entrypoint, servers, std::move(nested_dirs)});
    stated_disagreements(servers, detection.targets, detection.diagnostics);

    Project project;
    project.dir = dir;
    project.evidence = std::move(detection.evidence);
    append(diagnostics, std::move(detection.diagnostics));
    // requires-python comes from [project], else Poetry's python dependency, else the first inline
    // script. Example: a Poetry 1.x project with python = "^3.11" records "^3.11" verbatim, which
    // add_pin_contradictions then cannot parse and so checks nothing against.
    if (pyproject && pyproject->project && pyproject->project->requires_python)
        project.requires_python = pyproject->project->requires_python;
    else if (std::optional<std::string> poetry = poetry_python(pyproject))
        project.requires_python = std::move(poetry);
    else
        project.requires_python = std::move(declared.script_requires_python);
    project.version_pins = runtime::version_pins(file_set, dir, kFiles);
    // A platform's runtime.txt ("python-3.12.1") belongs to the application
    // directory it sits in, and may name another language's runtime.
    std::string runtime_txt = join_path(dir, "runtime.txt");
    // Only values starting with the Python runtime prefix become pins, so a runtime.txt naming
    // another language adds none.
    if (file_set.contains(runtime_txt))
        if (std::optional<std::string> text = file_set.read_str(runtime_txt))
            for (std::string& value : runtime::version_values(*text))
                if (value.starts_with(runtime::kRuntimeTxtPython))
                    project.version_pins.push_back({runtime_txt, std::move(value)});
    // Sorting after the runtime.txt append keeps the pin order independent of which source was
    // read last.
    runtime::sort_pins(project.version_pins);
    add_pin_contradictions(project, record_dir(dir), diagnostics);
    project.name = project_name(pyproject);

    // Evidence is ordered by path, then kind; stable_sort keeps detector order for exact ties.
    std::stable_sort(project.evidence.begin(), project.evidence.end(), [](const Evidence& a, const Evidence& b) {
        return a.path != b.path ? a.path < b.path : a.kind < b.kind;
    });
    diag::sort_and_dedup(diagnostics);
    project.primaries = std::move(detection.primaries);
    project.targets = std::move(detection.targets);
    project.diagnostics = std::move(diagnostics);
    // A workspace root without a project of its own only gathers members.
    project.is_application = !(is_workspace_root(pyproject) && !pyproject->project);

    DependencySet set;
    set.ecosystem = "python";
    // "unknown" leaves package_manager unset rather than recorded.
    if (manager != "unknown") set.package_manager = manager;
    set.manifests = std::move(files.manifests);
    set.declared = std::move(declared.dependencies);
    project.dependencies = std::move(set);
    return project;
}

}  // namespace tolvane::python
