#include "ecosystems/python/discover.h"

#include <algorithm>
#include <set>

#include "diag/diagnostics.h"
#include "ecosystems/python/frameworks/detection.h"
#include "ecosystems/python/manifest/manifests.h"
#include "ecosystems/python/source.h"
#include "ecosystems/runtime/pins.h"
#include "support/pep440/pep440.h"

namespace tolvane::python {

namespace {

// Whether a pyproject.toml directory absorbs a manifest directory: the same
// directory, or one below a non-root pyproject.
bool absorbed(const std::vector<std::string>& pyproject_dirs, const std::string& dir) {
    for (const std::string& r : pyproject_dirs) {
        if (r == dir) return true;
        if (!r.empty() && dir.size() > r.size() && dir.starts_with(r) && dir[r.size()] == '/') return true;
    }
    return false;
}

const toml::Value* tool_key(const PyProject& p, bool poetry) {
    if (!p.tool) return nullptr;
    return poetry ? (p.tool->poetry ? &*p.tool->poetry : nullptr) : (p.tool->pdm ? &*p.tool->pdm : nullptr);
}

void add_tl700(const Project& project, const std::string& display_dir, std::vector<Diagnostic>& out) {
    if (!project.requires_python) return;
    std::optional<pep440::SpecifierSet> specifiers = pep440::parse_specifier_set(*project.requires_python);
    if (!specifiers) return;
    for (const VersionPin& pin : project.version_pins) {
        std::string_view value = pin.value;
        while (!value.empty() && (value[0] == 'v' || value[0] == 'V')) value.remove_prefix(1);
        std::optional<pep440::Version> version = pep440::parse_version(value);
        if (!version || specifiers->contains(*version)) continue;
        out.push_back(diag::tl700(display_dir, pin.source + " pins " + pin.value + " but requires-python is " +
                                                   *project.requires_python));
    }
}

}  // namespace

std::string infer_package_manager(const PyProject* pyproject, bool has_pyproject_path,
                                  const std::vector<ManifestRef>& manifests, bool has_requirement_files) {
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
    if (has_kind("pipfile")) return "pipenv";
    if (has_pyproject_path) return "uv";
    if (has_kind("inline-script")) return "uv";
    if (has_requirement_files) return "pip";
    return "unknown";
}

bool origin_matches(std::string_view origin, std::string_view dir) {
    if (origin == ".") origin = "";
    if (dir.empty() || dir == ".") return origin.empty();
    return origin == dir || (origin.size() > dir.size() && origin.starts_with(dir) && origin[dir.size()] == '/');
}

std::vector<Project> discover(FileSet& file_set, const std::optional<std::string>& application_filter,
                              std::string_view scan_origin, const std::optional<std::string>& entrypoint) {
    std::vector<std::string> pyproject_dirs = file_set.dirs_with("pyproject.toml");
    std::set<std::string> dirs(pyproject_dirs.begin(), pyproject_dirs.end());
    for (std::string_view name : {"requirements.txt", "Pipfile", "setup.py"}) {
        for (std::string& dir : file_set.dirs_with(name)) {
            if (pyproject_dirs.empty() || !absorbed(pyproject_dirs, dir)) dirs.insert(std::move(dir));
        }
    }
    if (dirs.empty()) {
        bool any_python = std::any_of(file_set.files().begin(), file_set.files().end(),
                                      [](const FileEntry& e) { return e.path.ends_with(".py"); });
        if (any_python) dirs.insert("");
    }
    std::vector<Project> projects;
    for (const std::string& dir : dirs) {
        bool applies = application_filter ? *application_filter == dir : origin_matches(scan_origin, dir);
        projects.push_back(analyze_project(file_set, dir, applies ? entrypoint : std::nullopt));
    }
    return projects;
}

Project analyze_project(FileSet& file_set, std::string_view dir_in, const std::optional<std::string>& entrypoint) {
    std::string dir = dir_in == "." ? std::string() : std::string(dir_in);
    std::string display_dir = dir.empty() ? "." : dir;
    Project project;
    project.dir = display_dir;
    std::vector<Diagnostic> diagnostics;

    ProjectFiles files = project_files(file_set, dir);

    std::optional<PyProject> pyproject;
    if (files.pyproject) {
        LoadedPyProject loaded = load_pyproject(file_set, *files.pyproject);
        pyproject = std::move(loaded.pyproject);
        for (Diagnostic& d : loaded.diagnostics) diagnostics.push_back(std::move(d));
    }

    std::vector<DeclaredDep> deps;
    bool workspace_root = false;
    if (pyproject) {
        workspace_root = pyproject->tool && pyproject->tool->uv && pyproject->tool->uv->workspace;
        if (!pyproject->project && !workspace_root) diagnostics.push_back(diag::make(diag::Code::TL202, {}, *files.pyproject));
        std::vector<DeclaredDep> own = pyproject_deps(*pyproject, *files.pyproject);
        deps.insert(deps.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    }

    requirements_project_deps(file_set, files.requirement_files, deps);

    std::optional<std::string> script_requires_python;
    for (const std::string& script : files.inline_scripts) {
        std::optional<std::string> text = read_source(file_set, script).text;
        if (!text) continue;
        InlineScript found = inline_script_deps(*text, script);
        deps.insert(deps.end(), std::make_move_iterator(found.dependencies.begin()),
                    std::make_move_iterator(found.dependencies.end()));
        if (!script_requires_python && found.requires_python) script_requires_python = std::move(found.requires_python);
    }

    std::string pipfile = join_path(dir, "Pipfile");
    if (file_set.contains(pipfile)) {
        if (std::optional<std::string> text = file_set.read_str(pipfile)) {
            std::vector<DeclaredDep> found = pipfile_deps(*text, pipfile);
            deps.insert(deps.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        }
    }

    std::stable_sort(deps.begin(), deps.end(), [](const DeclaredDep& a, const DeclaredDep& b) {
        return a.name != b.name ? a.name < b.name : a.source.path < b.source.path;
    });

    if (pyproject && pyproject->project && pyproject->project->dependencies &&
        !pyproject->project->dependencies->empty()) {
        bool beside = std::any_of(files.requirement_files.begin(), files.requirement_files.end(),
                                  [](const std::string& f) { return file_name(f) == "requirements.txt"; });
        if (beside) diagnostics.push_back(diag::make(diag::Code::TL300, {}, display_dir));
    }

    std::string manager = infer_package_manager(pyproject ? &*pyproject : nullptr, files.pyproject.has_value(),
                                                files.manifests, !files.requirement_files.empty());
    if (manager == "poetry" || manager == "pipenv" || manager == "pdm") diagnostics.push_back(diag::tl306(display_dir, manager));

    std::optional<SetupPy> setup_py;
    std::string setup_path = join_path(dir, "setup.py");
    if (std::optional<std::string> text = read_source(file_set, setup_path).text) {
        setup_py = SetupPy{setup_path, setup_py_requirement_mentions(*text)};
    }

    // Read once for every framework: the server it starts may serve any.
    std::optional<entrypoint::ServerCommand> web_process;
    std::string procfile = join_path(dir, "Procfile");
    if (file_set.contains(procfile)) {
        if (std::optional<std::string> text = file_set.read_str(procfile))
            web_process = entrypoint::web_server_command(*text);
    }

    Context context{std::move(setup_py), file_set, dir,        display_dir,           deps, manager,
                    pyproject ? &*pyproject : nullptr, entrypoint, std::move(web_process)};
    Detection detection;
    detection.merge(django::detect(context));
    detection.merge(fastapi::detect(context));
    detection.merge(flask::detect(context));
    std::sort(detection.primaries.begin(), detection.primaries.end());
    if (detection.primaries.size() >= 2) detection.diagnostics.push_back(diag::tl101(display_dir, detection.primaries));

    project.evidence = std::move(detection.evidence);
    for (Diagnostic& d : detection.diagnostics) diagnostics.push_back(std::move(d));

    if (pyproject && pyproject->project && pyproject->project->requires_python) {
        project.requires_python = pyproject->project->requires_python;
    } else {
        project.requires_python = std::move(script_requires_python);
    }

    for (runtime::RuntimePin& pin : runtime::python_version_pins(file_set, dir)) {
        project.version_pins.push_back({std::move(pin.source), std::move(pin.value)});
    }
    add_tl700(project, display_dir, diagnostics);

    if (pyproject && pyproject->project && pyproject->project->name) {
        project.name = pyproject->project->name;
    } else if (pyproject && pyproject->tool && pyproject->tool->poetry) {
        const toml::Value* name = pyproject->tool->poetry->get("name");
        if (name && name->is_string()) project.name = name->text;
    }

    std::stable_sort(project.evidence.begin(), project.evidence.end(), [](const Evidence& a, const Evidence& b) {
        return a.path != b.path ? a.path < b.path : a.kind < b.kind;
    });
    diag::sort_and_dedup(diagnostics);

    project.primaries = std::move(detection.primaries);
    project.targets = std::move(detection.targets);
    project.diagnostics = std::move(diagnostics);
    project.is_application = !(workspace_root && !pyproject->project);

    DependencySet set;
    set.ecosystem = "python";
    if (manager != "unknown") set.package_manager = manager;
    set.manifests = std::move(files.manifests);
    set.declared = std::move(deps);
    project.dependencies = std::move(set);
    return project;
}

}  // namespace tolvane::python
