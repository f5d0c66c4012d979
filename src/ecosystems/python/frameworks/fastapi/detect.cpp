#include <algorithm>
#include <variant>

#include "diag/diagnostics.h"
#include "ecosystems/python/frameworks/detection.h"
#include "ecosystems/python/entrypoint/paths.h"
#include "ecosystems/python/entrypoint/resolve.h"
#include "ecosystems/python/entrypoint/server_entrypoint.h"

namespace tolvane::python::fastapi {
namespace {

using diag::Code;
using entrypoint::allow_entrypoint_scripts;
using entrypoint::entrypoint_scripts;
using entrypoint::kFastAPIApp;
using entrypoint::ProjectResolution;
using entrypoint::Resolution;
using entrypoint::resolve_project;
using entrypoint::ResolutionKind;
using entrypoint::target_confidence;
using entrypoint::validate_entrypoint;
using entrypoint::Validation;

}  // namespace

DetectorResult detect(const Context& context) {
    FileSet& file_set = context.file_set;
    DetectorResult out;
    std::vector<const DeclaredDep*> declared_deps;
    for (std::string_view name : {"fastapi", "fastapi-slim"})
        for (const DeclaredDep& dep : DependencyLookup::named(context.dependencies, name))
            declared_deps.push_back(&dep);
    bool declared = !declared_deps.empty();
    if (declared) out.primary = "fastapi";
    for (const DeclaredDep* dep : declared_deps) out.evidence.push_back(dependency_evidence(*dep));
    for (Evidence& e : context.setup_evidence({"fastapi", "fastapi-slim"})) out.evidence.push_back(std::move(e));

    bool on_path = std::any_of(declared_deps.begin(), declared_deps.end(),
                               [&](const DeclaredDep* dep) { return on_install_path(*dep, context); });
    bool path_ok = !declared || on_path;
    if (declared && !on_path) {
        for (const DeclaredDep* dep : declared_deps)
            out.diagnostics.push_back(
                diag::make(Code::DependencyOffInstallPath, {"fastapi", dep->group}, record_dir(context.dir)));
        // pip and uv install an extra when asked (`pip install .[server]`).
        bool in_extra = std::any_of(declared_deps.begin(), declared_deps.end(),
                                    [](const DeclaredDep* dep) { return dep->group.starts_with("optional:"); });
        if (!in_extra)
            out.diagnostics.push_back(diag::make(Code::NoInstallableSource, {"fastapi"}, record_dir(context.dir)));
    }

    std::optional<std::string> tool_entrypoint;
    if (context.pyproject && context.pyproject->tool && context.pyproject->tool->fastapi)
        tool_entrypoint = context.pyproject->tool->fastapi->entrypoint;

    // A caller's inventory lists files we may not read unasked: script hints
    // apply only to projects that declare FastAPI, and a project that does
    // not is analysed only when an entrypoint is given.
    if (file_set.is_virtual()) {
        if (declared) file_set.enable_script_hints();
        else if (!context.entrypoint && !tool_entrypoint) return out;
    }

    std::optional<Resolution> resolution;
    // A given entrypoint whose module a caller has still to supply may yet
    // validate: the search waits for it rather than ask for files a scan
    // would never read.
    bool awaiting_module = false;
    auto validate = [&](const std::string& entrypoint, ResolutionKind source) {
        allow_entrypoint_scripts(file_set, context.dir, entrypoint);
        Validation v = validate_entrypoint(file_set, context.dir, entrypoint, source);
        for (const std::string& path : entrypoint_scripts(context.dir, entrypoint))
            awaiting_module = awaiting_module || file_set.is_pending(path);
        if (auto* r = std::get_if<Resolution>(&v)) {
            resolution = std::move(*r);
        } else {
            auto& failure = std::get<std::vector<Diagnostic>>(v);
            out.diagnostics.insert(out.diagnostics.end(), failure.begin(), failure.end());
        }
    };
    if (context.entrypoint) validate(*context.entrypoint, ResolutionKind::Hint);
    if (!resolution && tool_entrypoint) validate(*tool_entrypoint, ResolutionKind::Tool);
    // A Procfile names the app of a project that declares FastAPI; without
    // the declaration its server may well run another framework's app.
    std::string kind = "asgi";
    entrypoint::ModuleReader reader(file_set, kFastAPIApp);
    if (!resolution && !awaiting_module && declared) {
        resolution = procfile_resolution(context, reader, out.diagnostics);
        if (resolution) kind = resolution->served_as;
        awaiting_module = reader.waiting();
    }
    // Launch code names the app as a Procfile does, and as surely only in a
    // project that declares FastAPI.
    std::vector<Diagnostic> launch_failures;
    if (!resolution && !awaiting_module && declared) {
        entrypoint::LaunchResolution launched =
            entrypoint::resolve_launch_string(reader, context.dir, context.script_modules());
        resolution = std::move(launched.resolution);
        launch_failures = std::move(launched.failures);
        awaiting_module = reader.waiting();
    }
    bool uses_router = false;
    if (!resolution && !awaiting_module) {
        ProjectResolution found = resolve_project(file_set, context.dir, context.nested_dirs);
        out.diagnostics.insert(out.diagnostics.end(), found.diagnostics.begin(), found.diagnostics.end());
        // Where FastAPI's own discovery would stop says something only about
        // a project that declares FastAPI.
        if (declared) out.evidence.insert(out.evidence.end(), found.evidence.begin(), found.evidence.end());
        resolution = std::move(found.resolution);
        uses_router = found.uses_router;
    }
    if (!resolution) out.diagnostics.insert(out.diagnostics.end(), launch_failures.begin(), launch_failures.end());

    if (resolution) {
        std::string_view confidence = target_confidence(declared, path_ok, *resolution);
        out.targets.push_back(resolved_target("fastapi", confidence, kind, std::move(*resolution)));
        return out;
    }
    if (declared) {
        DeployTarget target;
        target.framework = "fastapi";
        target.confidence = on_path ? "medium" : "low";
        target.diagnostics.push_back(diag::make(Code::NoAppObject, {"fastapi"}, record_dir(context.dir)));
        out.targets.push_back(std::move(target));
    }
    if (uses_router) out.diagnostics.push_back(diag::make(Code::RouterOnly, {}, record_dir(context.dir)));
    return out;
}

}  // namespace tolvane::python::fastapi
