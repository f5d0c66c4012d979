// Frameworks whose app is an instance of their class: FastAPI and the
// others found by its rules, one table row each.
#include <algorithm>
#include <variant>

#include "diag/diagnostics.h"
#include "ecosystems/assembly/commands.h"
#include "ecosystems/python/ecosystem.h"
#include "ecosystems/python/frameworks/detection.h"
#include "ecosystems/python/entrypoint/paths.h"
#include "ecosystems/python/entrypoint/resolve.h"
#include "ecosystems/python/entrypoint/server_entrypoint.h"

namespace tolvane::python::instance_apps {
namespace {

using diag::Code;
using entrypoint::AppClass;
using entrypoint::AppFramework;
using entrypoint::allow_entrypoint_scripts;
using entrypoint::entrypoint_scripts;
using entrypoint::ProjectResolution;
using entrypoint::Resolution;
using entrypoint::resolve_project;
using entrypoint::ResolutionKind;
using entrypoint::target_confidence;
using entrypoint::validate_entrypoint;
using entrypoint::Validation;

constexpr AppClass kLitestarApp[] = {{"litestar", "Litestar", "asgi"}, {"litestar.app", "Litestar", "asgi"}};
constexpr AppClass kStarletteApp[] = {{"starlette.applications", "Starlette", "asgi"}};
constexpr AppClass kQuartApp[] = {{"quart", "Quart", "asgi"}, {"quart.app", "Quart", "asgi"}};
constexpr AppClass kSanicApp[] = {{"sanic", "Sanic", "asgi"}, {"sanic.app", "Sanic", "asgi"}};
// `falcon.API` is the name Falcon's WSGI app had before 3.0.
constexpr AppClass kFalconApp[] = {
    {"falcon", "App", "wsgi"}, {"falcon", "API", "wsgi"}, {"falcon.asgi", "App", "asgi"}};
constexpr AppClass kAiohttpApp[] = {{"aiohttp.web", "Application", "aiohttp"}};

constexpr std::string_view kFastAPIDeps[] = {"fastapi", "fastapi-slim"};
constexpr std::string_view kLitestarDeps[] = {"litestar"};
constexpr std::string_view kStarletteDeps[] = {"starlette"};
constexpr std::string_view kQuartDeps[] = {"quart"};
constexpr std::string_view kSanicDeps[] = {"sanic"};
constexpr std::string_view kFalconDeps[] = {"falcon"};
constexpr std::string_view kAiohttpDeps[] = {"aiohttp"};

struct Served {
    AppFramework app;
    std::span<const std::string_view> dependencies;
    // Primary by its declaration; otherwise only once its app is found
    // (most projects declare aiohttp as an HTTP client).
    bool primary_when_declared = true;
    // Not this framework's app when that framework is declared too:
    // FastAPI builds on Starlette.
    std::string_view built_upon_by = {};
};

constexpr Served kServed[] = {
    {entrypoint::kFastAPI, kFastAPIDeps},
    {{"litestar", "Litestar", kLitestarApp}, kLitestarDeps},
    {{"starlette", "Starlette", kStarletteApp}, kStarletteDeps, true, "fastapi"},
    {{"quart", "Quart", kQuartApp}, kQuartDeps},
    {{"sanic", "Sanic", kSanicApp}, kSanicDeps},
    {{"falcon", "Falcon", kFalconApp}, kFalconDeps},
    {{"aiohttp", "aiohttp", kAiohttpApp}, kAiohttpDeps, false},
};

std::vector<const DeclaredDep*> declarations(const Context& context, const Served& served) {
    std::vector<const DeclaredDep*> out;
    for (std::string_view name : served.dependencies)
        for (const DeclaredDep& dep : DependencyLookup::named(context.dependencies, name)) out.push_back(&dep);
    return out;
}

bool declares(const Context& context, std::string_view framework) {
    auto row = std::find_if(std::begin(kServed), std::end(kServed),
                            [&](const Served& s) { return s.app.name == framework; });
    return row != std::end(kServed) && !declarations(context, *row).empty();
}

// Where FastAPI's rules were first written: its app is looked for in every
// project, declared or not, and its own tooling has words of its own.
bool is_fastapi(const Served& served) { return &served == &kServed[0]; }

std::string looked_at(const Served& served) {
    std::string out = "the Procfile, ";
    if (served.app.classes.front().kind == "asgi" || served.app.classes.back().kind == "asgi")
        out += "uvicorn launch strings, ";
    return out + "main.py, app.py, api.py, app/, each package's main.py, app.py, api.py and __init__.py, and "
                 "the modules of the project's packages";
}

// How an aiohttp app starts: by its own module when that module runs it,
// else under gunicorn with aiohttp's worker.
BuildScript aiohttp_start(const Context& context, entrypoint::ModuleReader& reader, const DeployTarget& target) {
    const entrypoint::ModuleAnalysis* analysis = reader.read(target.entrypoint_file);
    if (analysis && analysis->runs_aiohttp_app)
        return assembly::derived_command(
            "start", {"python", std::string(relative_to(target.entrypoint_file, context.dir))}, target.entrypoint_file);
    bool coroutine = analysis && analysis->coroutine_functions.contains(target.entrypoint->attribute);
    return server_start(*target.entrypoint, record_dir(context.dir), target.entrypoint_file, coroutine);
}

DetectorResult detect(const Context& context, const Served& served) {
    FileSet& file_set = context.file_set;
    DetectorResult out;
    std::string_view name = served.app.name;
    if (!served.built_upon_by.empty() && declares(context, served.built_upon_by)) return out;
    std::vector<const DeclaredDep*> declared_deps = declarations(context, served);
    bool declared = !declared_deps.empty();
    if (!declared && !is_fastapi(served)) return out;
    // A project that declares another framework of the table is not
    // searched for an undeclared FastAPI app.
    if (!declared && std::any_of(std::begin(kServed) + 1, std::end(kServed), [&](const Served& s) {
            return s.primary_when_declared && !declarations(context, s).empty();
        }))
        return out;
    // The evidence of a framework that is primary only once its app is
    // found waits for the find.
    std::vector<Evidence> evidence;
    for (const DeclaredDep* dep : declared_deps) evidence.push_back(dependency_evidence(*dep));
    for (Evidence& e : context.setup_evidence(served.dependencies)) evidence.push_back(std::move(e));
    if (served.primary_when_declared) out.evidence = std::move(evidence);

    bool on_path = std::any_of(declared_deps.begin(), declared_deps.end(),
                               [&](const DeclaredDep* dep) { return on_install_path(*dep, context); });
    bool path_ok = !declared || on_path;
    if (declared && !on_path && is_fastapi(served)) {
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
    if (is_fastapi(served) && context.pyproject && context.pyproject->tool && context.pyproject->tool->fastapi)
        tool_entrypoint = context.pyproject->tool->fastapi->entrypoint;

    // A caller's inventory lists files we may not read unasked: script hints
    // apply only to projects that declare the framework, and a project that
    // does not is analysed only when an entrypoint is given.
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
        Validation v = validate_entrypoint(file_set, context.dir, entrypoint, source, served.app);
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
    // A stated web command names the app of a project that declares the
    // framework; without the declaration its server may well run another
    // framework's.
    bool from_procfile = false;
    entrypoint::ModuleReader reader(file_set, served.app.classes);
    if (!resolution && !awaiting_module && declared) {
        resolution = procfile_resolution(context, reader, out.diagnostics);
        from_procfile = resolution.has_value();
        awaiting_module = reader.waiting();
    }
    // Launch code names the app as a Procfile does, and as surely only in a
    // project that declares the framework; uvicorn serves ASGI apps.
    bool serves_asgi = std::any_of(served.app.classes.begin(), served.app.classes.end(),
                                   [](const AppClass& c) { return c.kind == "asgi"; });
    std::vector<Diagnostic> launch_failures;
    if (!resolution && !awaiting_module && declared && serves_asgi) {
        entrypoint::LaunchResolution launched =
            entrypoint::resolve_launch_string(reader, context.dir, context.script_modules());
        resolution = std::move(launched.resolution);
        launch_failures = std::move(launched.failures);
        awaiting_module = reader.waiting();
    }
    bool uses_router = false;
    std::vector<Evidence> discovery;
    if (!resolution && !awaiting_module) {
        ProjectResolution found = resolve_project(file_set, context.dir, context.nested_dirs, served.app);
        out.diagnostics.insert(out.diagnostics.end(), found.diagnostics.begin(), found.diagnostics.end());
        // Where FastAPI's own discovery would stop says something only about
        // a project that declares FastAPI.
        if (declared && is_fastapi(served)) discovery = std::move(found.evidence);
        resolution = std::move(found.resolution);
        uses_router = found.uses_router && is_fastapi(served);
        awaiting_module = found.waiting;
    }
    if (!resolution) out.diagnostics.insert(out.diagnostics.end(), launch_failures.begin(), launch_failures.end());
    if (!served.primary_when_declared) {
        if (!resolution) return out;
        out.evidence = std::move(evidence);
    }
    if (declared) out.primary = std::string(name);
    out.evidence.insert(out.evidence.end(), discovery.begin(), discovery.end());
    if (resolution) {
        std::string_view confidence = target_confidence(declared, path_ok, *resolution);
        std::string kind(resolution->serves.empty() ? served.app.classes.front().kind : resolution->serves);
        // The server a stated command starts says how it runs an ASGI or
        // WSGI app.
        if (from_procfile && kind != "aiohttp") kind = resolution->served_as;
        out.targets.push_back(resolved_target(name, confidence, kind, std::move(*resolution)));
        DeployTarget& target = out.targets.back();
        if (kind == "aiohttp") target.start = aiohttp_start(context, reader, target);
        return out;
    }
    if (declared && is_fastapi(served)) {
        DeployTarget target;
        target.framework = "fastapi";
        target.confidence = on_path ? "medium" : "low";
        target.diagnostics.push_back(diag::make(Code::NoAppObject, {"fastapi"}, record_dir(context.dir)));
        out.targets.push_back(std::move(target));
    } else if (declared && !awaiting_module) {
        out.diagnostics.push_back(diag::make(Code::NoEntrypoint, {name, looked_at(served)}, record_dir(context.dir)));
    }
    if (uses_router) out.diagnostics.push_back(diag::make(Code::RouterOnly, {}, record_dir(context.dir)));
    return out;
}

}  // namespace

void detect(const Context& context, Detection& detection) {
    for (const Served& served : kServed) detection.merge(detect(context, served));
}

}  // namespace tolvane::python::instance_apps
