#include <algorithm>

#include "diag/diagnostics.h"
#include "ecosystems/python/entrypoint/paths.h"
#include "ecosystems/python/frameworks/detection.h"

namespace tolvane::python::flask {
namespace {

using entrypoint::Binding;
using entrypoint::ModuleReader;
using entrypoint::ModuleAnalysis;
using entrypoint::Resolution;
using entrypoint::ResolutionKind;

// The app object of one module, in the order Flask's own discovery tries:
// `app`, `application`, the one Flask instance, then the `create_app` or
// `make_app` factory. A name the module imports from the project counts
// when the module it comes from binds it.
std::optional<Resolution> pick_app(ModuleReader& reader, std::string_view dir, const std::string& path,
                                   std::string_view candidate, const ModuleAnalysis& analysis, ResolutionKind kind) {
    entrypoint::ModuleLocation where = entrypoint::module_location(reader.file_set(), dir, candidate);
    if (where.module.empty()) return std::nullopt;
    std::string attribute;  // as the module asked about binds it
    std::optional<Binding> found;
    bool is_factory = false;
    for (std::string_view name : {"app", "application"}) {
        std::optional<Binding> b = reader.binding(path, analysis, where.import_root, name);
        if (b && b->is_instance()) {
            attribute = name;
            found = std::move(b);
            break;
        }
    }
    if (!found) {
        std::vector<std::string> instances = analysis.app_instances;
        std::sort(instances.begin(), instances.end());
        instances.erase(std::unique(instances.begin(), instances.end()), instances.end());
        if (instances.size() == 1) {
            attribute = instances[0];
            found = Binding{path, attribute, &analysis, false};
        }
    }
    if (!found) {
        for (std::string_view name : {"create_app", "make_app"}) {
            std::optional<Binding> b = reader.binding(path, analysis, where.import_root, name);
            if (b && b->is_function()) {
                attribute = name;
                found = std::move(b);
                is_factory = true;
                break;
            }
        }
    }
    if (!found) return std::nullopt;

    Resolution r;
    r.file = path;
    r.module = std::move(where.module);
    r.attribute = attribute;
    r.import_root = std::move(where.import_root);
    r.is_factory = is_factory;
    r.kind = kind;
    r.evidence.push_back({is_factory ? "factory-function" : "app-instance", path, std::nullopt,
                          found->reexported ? diag::fill("re-exported from {}", {found->path})
                                            : diag::fill("`{}` bound at module level", {attribute})});
    return r;
}

// Flask's own discovery looks at wsgi.py and app.py; the project's packages
// are where `flask --app PACKAGE` would look.
std::optional<Resolution> find_app(const Context& context, ModuleReader& reader, std::vector<Diagnostic>& diagnostics) {
    FileSet& file_set = reader.file_set();
    std::string_view dir = context.dir;
    std::vector<std::string> candidates = {"wsgi.py", "app.py"};
    for (bool in_src : {false, true}) {
        for (const std::string& package : entrypoint::top_level_packages(file_set, in_src ? join_path(dir, "src") : std::string(dir))) {
            std::string prefix = in_src ? "src/" + package : package;
            for (std::string_view file : {"/wsgi.py", "/app.py", "/__init__.py"}) candidates.push_back(prefix + std::string(file));
        }
    }
    bool convention_read = false;
    for (size_t i = 0; i < candidates.size(); ++i) {
        std::string path = join_path(dir, candidates[i]);
        const ModuleAnalysis* analysis = reader.read(path);
        reader.append_errors(path, diagnostics);
        if (analysis) {
            // As for FastAPI, only the first entry file Flask itself would
            // read makes a conventional find.
            ResolutionKind kind = i < 2 && !convention_read ? ResolutionKind::Convention : ResolutionKind::Search;
            if (i < 2) convention_read = true;
            if (auto r = pick_app(reader, dir, path, candidates[i], *analysis, kind)) return r;
        }
        // Where a scan looks next depends on files still to come: wait.
        if (reader.waiting()) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

DetectorResult detect(const Context& context) {
    DetectorResult result;
    std::span<const DeclaredDep> deps = DependencyLookup::named(context.dependencies, "flask");
    for (const DeclaredDep& dep : deps) result.evidence.push_back(dependency_evidence(dep));
    if (!deps.empty()) result.primary = "flask";
    // A quoted mention in setup.py is evidence, never a primary by itself.
    for (Evidence& e : context.setup_evidence({"flask"})) result.evidence.push_back(std::move(e));
    if (!result.primary) return result;

    ModuleReader reader(context.file_set, entrypoint::kFlaskApp);
    std::string_view kind = "wsgi";
    std::optional<Resolution> r = procfile_resolution(context, reader, result.diagnostics);
    if (r) kind = context.web_process->kind;
    else if (!reader.waiting()) r = find_app(context, reader, result.diagnostics);
    if (r) {
        std::string_view confidence = declared_confidence(context, "flask", *r);
        result.targets.push_back(resolved_target("flask", confidence, kind, std::move(*r)));
    }
    return result;
}

}  // namespace tolvane::python::flask
