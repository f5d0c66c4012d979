/*
 * Finds the module and object a Python web application is served from, either by checking a stated
 * entrypoint or by searching the project. validate_entrypoint locates a `module:attribute`,
 * analyzes that file and reports whether the attribute is bound and whether it is an app instance
 * or a factory. resolve_project searches in stages: conventional files, a few names in each
 * top-level package, every package module, then a caller's hinted scripts. Each module goes
 * through pick_app_object, which may follow one re-export and caches the files it reads in a
 * ReexportTargets map shared by the search. A set of tried paths stops stages from re-reading
 * modules.
 */
#include "ecosystems/python/entrypoint/resolve.h"

#include <algorithm>
#include <array>
#include <set>

#include "diag/diagnostics.h"
#include "ecosystems/python/entrypoint/paths.h"
#include "ecosystems/python/source.h"

namespace tolvane::python::entrypoint {
namespace {

using diag::Code;

template <class Names>
bool has(const Names& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Evidence about a whole file: the field after the path is left unset.
Evidence evidence(std::string_view kind, std::string_view path, std::string detail) {
    return Evidence{std::string(kind), std::string(path), std::nullopt, std::move(detail)};
}

// Each parse error becomes a syntax-error diagnostic at its own span in `path`, in the order the
// analysis lists them.
void append_parse_errors(std::vector<Diagnostic>& out, std::string_view path, const ModuleAnalysis& analysis) {
    for (const auto& [description, span] : analysis.parse_errors)
        out.push_back(diag::make(Code::PythonSyntaxError, {description}, std::string(path), span));
}


// The file an import of `candidate` (relative to dir) names, for the
// re-export search: in a package's __init__.py only imports from within the
// package itself; in a plain module any project module, as imported from
// the project directory or its src directory.
std::optional<std::string> reexport_target(const FileSet& file_set, std::string_view dir, std::string_view candidate,
                                           const ModuleImport& imp) {
    // Example: plain module `api/routes.py` with `from .app import app` (level 1) looks for
    // `dir/api/app.py`, then `dir/api/app/__init__.py`; the file must exist in the file set.
    constexpr std::string_view kInit = "/__init__.py";
    std::string q = dots_to_slashes(imp.module);
    if (!candidate.ends_with(kInit)) {
        if (imp.level == 1) {
            std::string base = join_path(join_path(dir, parent_path(candidate)), q);
            for (std::string path : {base + ".py", join_path(base, "__init__.py")})
                if (file_set.contains(path)) return path;
            return std::nullopt;
        }
        // Absolute imports are located under `dir` before `dir/src`; relative imports of level 2
        // or more are not followed.
        if (imp.level != 0 || !is_dotted_name(imp.module)) return std::nullopt;
        std::optional<ModuleFile> found = locate_module(file_set, imp.module, {dir, join_path(dir, "src")});
        if (!found) return std::nullopt;
        return std::move(found->path);
    }
    // For a package's __init__.py, the target path is built but not checked, and only a `.py`
    // module is considered, never a subpackage's __init__.py; the caller's read finds out whether
    // the file exists.
    std::string_view pkgdir = candidate.substr(0, candidate.size() - kInit.size());
    if (imp.level == 1) return join_path(join_path(dir, pkgdir), q + ".py");
    if (imp.level != 0) return std::nullopt;
    std::string root = std::string(dir);
    std::string_view pkg = pkgdir;
    // A package under `src/` imports by names relative to `dir/src`. Example: candidate
    // `src/shop/__init__.py` with `from shop.main import app` gives top `shop` and target
    // `dir/src/shop/main.py`; `from shopping import app` is outside `shop` and gives nothing.
    if (pkgdir.starts_with("src/")) {
        root = join_path(dir, "src");
        pkg = pkgdir.substr(4);
    }
    std::string_view top = pkg.substr(0, pkg.find('/'));
    std::string_view mod = imp.module;
    // Only imports from within the package itself can re-export its app.
    if (!(mod == top || (mod.starts_with(top) && mod.size() > top.size() && mod[top.size()] == '.')))
        return std::nullopt;
    return join_path(root, q + ".py");
}

// Looks through the imports of a module for one that brings in an app
// instance from another project module. Only one level deep: the target's
// own imports are not followed.
struct Reexport {
    // The name the importing module binds; an `as` can make it differ from the name the target
    // binds.
    std::string bound;
    std::string path;
    // The kind of app the target's instance serves, as serves reports it for the target's
    // analysis.
    std::string_view serves;
};
std::optional<Reexport> reexport(FileSet& file_set, std::string_view dir, std::string_view candidate,
                                 const ModuleAnalysis& analysis, ReexportTargets& targets,
                                 const AppFramework& framework) {
    // Imports are tried in order, and the first whose target binds the imported name as an app
    // instance wins.
    for (const ModuleImport& imp : analysis.imports) {
        std::optional<std::string> target = reexport_target(file_set, dir, candidate, imp);
        if (!target) continue;
        auto cached = targets.find(*target);
        // Each target is read at most once per search; a target that gave no text is cached as
        // empty so that it is not read again.
        if (cached == targets.end()) {
            // Allowed before reading, so a caller's inventory may be asked for the file.
            file_set.allow_script(*target);
            std::optional<ModuleAnalysis> there;
            if (std::optional<std::string> text = read_source(file_set, *target).text)
                there = analyze_module(*text, framework.classes, &file_set.work());
            cached = targets.emplace(*target, std::move(there)).first;
        }
        // Matched on the name the target binds (`imp.name`), not on the local alias.
        if (cached->second && has(cached->second->app_instances, imp.name))
            return Reexport{imp.bound, *target, serves(framework.classes, *cached->second, imp.name)};
    }
    return std::nullopt;
}

std::string runner_up(const AppFramework& framework, std::string_view name) {
    return diag::fill("`{}` also bound to a {} instance", {name, framework.title});
}

// Where the wider search prefers the app among modules of one depth.
size_t file_rank(std::string_view path) {
    // Example: at one depth, `pkg/app.py` (rank 1) beats `pkg/api.py` (rank 3), and any unlisted
    // name ranks 5, after all of these.
    static constexpr std::string_view kPreferred[] = {"main.py", "app.py", "server.py", "api.py", "asgi.py"};
    std::string_view name = file_name(path);
    for (size_t i = 0; i < std::size(kPreferred); ++i)
        if (name == kPreferred[i]) return i;
    return std::size(kPreferred);
}

bool in_any(std::string_view path, std::span<const std::string> dirs) {
    return std::any_of(dirs.begin(), dirs.end(), [&](const std::string& d) { return is_within(path, d); });
}

// Every module of the project's packages, outside other applications, in
// the order the wider search reads them: by depth, then by path.
std::vector<std::string> package_modules(const FileSet& file_set, std::string_view dir,
                                         std::span<const std::string> excluded) {
    std::vector<std::string> out;
    for (bool in_src : {false, true}) {
        std::string base = in_src ? join_path(dir, "src") : std::string(dir);
        for (const std::string& package : top_level_packages(file_set, base)) {
            for (const FileEntry& e : file_set.under(join_path(base, package))) {
                // Every entry looked at, Python or not, ticks the file set's work counter.
                file_set.work().tick();
                if (e.path.ends_with(".py") && !in_any(e.path, excluded)) out.push_back(e.path);
            }
        }
    }
    // Example: `shop/app.py` (one slash) sorts before `shop/api/main.py`, and at equal depth
    // `auth/app.py` sorts before `shop/app.py`.
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        size_t da = slash_count(a), db = slash_count(b);
        return da != db ? da < db : a < b;
    });
    return out;
}

// The wider search: a module-level app anywhere in the project's packages,
// the shallowest and best-named first; the others found are runner-ups.
// Marks every module it considers as tried.
template <class AnalyzeFile>
std::optional<Resolution> wider_search(FileSet& file_set, std::string_view dir, std::span<const std::string> excluded,
                                       std::set<std::string, std::less<>>& tried, AnalyzeFile& analyze_file,
                                       ReexportTargets& targets, const AppFramework& framework) {
    std::vector<Resolution> finds;
    std::vector<std::string> modules = package_modules(file_set, dir, excluded);
    // The cap is applied after sorting, so the deepest modules and the last-named ones are left
    // unread.
    if (modules.size() > kMaxSearchModules) modules.resize(kMaxSearchModules);
    for (const std::string& path : modules) {
        std::string candidate(relative_to(path, dir));
        // Tried above without an app instance.
        if (!tried.insert(candidate).second) continue;
        std::optional<ModuleAnalysis> analysis = analyze_file(path);
        // Only modules with an instance count in this stage; a module offering just a factory or a
        // re-export is not a find.
        if (!analysis || analysis->app_instances.empty()) continue;
        if (auto r = pick_app_object(file_set, dir, path, candidate, *analysis, ResolutionKind::Search, targets,
                                     framework))
            finds.push_back(std::move(*r));
    }
    if (finds.empty()) return std::nullopt;
    // Shallowest first, then by file_rank, then by path: `shop/main.py` beats `api/server.py` at
    // the same depth, and both beat `shop/v1/app.py`.
    auto best = std::min_element(finds.begin(), finds.end(), [](const Resolution& a, const Resolution& b) {
        size_t da = slash_count(a.file), db = slash_count(b.file);
        if (da != db) return da < db;
        size_t ra = file_rank(a.file), rb = file_rank(b.file);
        return ra != rb ? ra < rb : a.file < b.file;
    });
    Resolution winner = std::move(*best);
    for (const Resolution& other : finds) {
        // Compared by address, so that only the winner itself is skipped.
        if (&other == &*best) continue;
        winner.evidence.push_back(evidence("runner-up-candidate", other.file,
                                           runner_up(framework, other.module + ":" + other.attribute)));
    }
    return winner;
}

}  // namespace

std::string_view serves(AppClasses classes, const ModuleAnalysis& analysis, std::string_view name) {
    // app_class_of maps a bound name to an index into the framework's classes; a missing name, or
    // an index past the end, gives an empty kind.
    auto it = analysis.app_class_of.find(name);
    if (it == analysis.app_class_of.end() || it->second >= classes.size()) return {};
    return classes[it->second].kind;
}

std::string_view source_name(ResolutionKind kind) {
    switch (kind) {
        case ResolutionKind::Hint:
            return "hint";
        case ResolutionKind::Tool:
            return "tool-fastapi";
        case ResolutionKind::Procfile:
            return "procfile";
        case ResolutionKind::Settings:
            return "django-settings";
        case ResolutionKind::LaunchString:
            return "launch-string";
        case ResolutionKind::FlaskEnv:
            return "flask-env";
        case ResolutionKind::Dockerfile:
            return "dockerfile";
        case ResolutionKind::Compose:
            return "compose";
        case ResolutionKind::Fly:
            return "fly";
        case ResolutionKind::Render:
            return "render";
        case ResolutionKind::Railway:
            return "railway";
        case ResolutionKind::AppJson:
            return "app-json";
        case ResolutionKind::Nixpacks:
            return "nixpacks";
        case ResolutionKind::Convention:
        // Convention and Search both report `inferred`, since neither came from a stated source.
        case ResolutionKind::Search:
            break;
    }
    return "inferred";
}

std::optional<ResolutionKind> stated_kind(std::string_view source) {
    // Only the deployment-file kinds are listed, so `hint`, `tool-fastapi`, `django-settings`,
    // `launch-string`, `flask-env` and `inferred` give nothing. Example: `fly` gives
    // ResolutionKind::Fly.
    for (ResolutionKind kind : {ResolutionKind::Procfile, ResolutionKind::Dockerfile, ResolutionKind::Compose,
                                ResolutionKind::Fly, ResolutionKind::Render, ResolutionKind::Railway,
                                ResolutionKind::AppJson, ResolutionKind::Nixpacks})
        if (source_name(kind) == source) return kind;
    return std::nullopt;
}

bool is_dotted_name(std::string_view module) {
    // Each segment between dots must pass is_python_identifier, including the empty segment that
    // `a..b` or a trailing dot produces.
    for (size_t start = 0;;) {
        size_t dot = module.find('.', start);
        size_t length = dot == std::string_view::npos ? std::string_view::npos : dot - start;
        if (!is_python_identifier(module.substr(start, length))) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::optional<ModuleFile> locate_module(const FileSet& file_set, std::string_view module,
                                        std::initializer_list<std::string_view> roots) {
    std::string p = dots_to_slashes(module);
    // Roots are tried in order, and within a root a module file before a package: for `shop.main`
    // under {dir, dir/src} the order is `dir/shop/main.py`, `dir/shop/main/__init__.py`,
    // `dir/src/shop/main.py`, then `dir/src/shop/main/__init__.py`. The matching root is returned
    // with the path.
    for (std::string_view root : roots) {
        for (const std::string& name : {p + ".py", p + "/__init__.py"}) {
            std::string path = join_path(root, name);
            if (file_set.contains(path)) return ModuleFile{std::move(path), std::string(root)};
        }
    }
    return std::nullopt;
}

Validation validate_entrypoint(FileSet& file_set, std::string_view dir, std::string_view entrypoint,
                               ResolutionKind kind, const AppFramework& framework) {
    // Every failure to find the module gives the same diagnostic, carrying the entrypoint text as
    // given.
    auto not_found = [&] { return std::vector<Diagnostic>{diag::make(Code::EntrypointModuleNotFound, {entrypoint})}; };
    size_t colon = entrypoint.find(':');
    if (colon == std::string_view::npos) return not_found();
    std::string_view module = entrypoint.substr(0, colon);
    std::string_view attribute = entrypoint.substr(colon + 1);
    if (!is_dotted_name(module) || !is_python_identifier(attribute)) return not_found();

    // The root the module was found under becomes the resolution's import root.
    std::optional<ModuleFile> located = locate_module(file_set, module, {dir, join_path(dir, "src")});
    if (!located) return not_found();
    std::string file = std::move(located->path);
    std::string root = std::move(located->root);
    Source source = read_source(file_set, file);
    // With no text, any read error is reported before the not-found diagnostic.
    if (!source.text) {
        std::vector<Diagnostic> failure;
        if (source.error) failure.push_back(std::move(*source.error));
        failure.push_back(not_found().front());
        return failure;
    }

    ModuleAnalysis analysis = analyze_module(*source.text, framework.classes, &file_set.work());
    std::vector<Diagnostic> diagnostics;
    // A read error is kept even when text came back, and it comes ahead of the syntax errors.
    if (source.error) diagnostics.push_back(std::move(*source.error));
    append_parse_errors(diagnostics, file, analysis);
    // An unbound attribute returns only the diagnostics, with no resolution.
    if (!analysis.bound_names.contains(attribute)) {
        diagnostics.push_back(diag::make(Code::EntrypointAttributeNotFound, {entrypoint}));
        return diagnostics;
    }
    bool instance = has(analysis.app_instances, attribute);
    // An instance takes precedence, so a name listed both as an instance and as a factory is not
    // treated as a factory.
    bool is_factory = !instance && has(analysis.factories, attribute);
    // A wrapper around the app is still a usable ASGI object; warn only.
    if (!instance && !is_factory)
        diagnostics.push_back(diag::make(Code::EntrypointNotAppObject, {attribute}, file));

    // The resolution is built even when the not-an-app warning was given; its evidence names the
    // stated source, e.g. `procfile`.
    Resolution r;
    r.evidence.push_back(
        evidence("config-entrypoint", file,
                 diag::fill("validated {} entrypoint `{}`", {source_name(kind), entrypoint})));
    r.file = std::move(file);
    r.module = std::string(module);
    r.attribute = std::string(attribute);
    r.import_root = root;
    r.diagnostics = std::move(diagnostics);
    r.is_factory = is_factory;
    r.kind = kind;
    r.serves = serves(framework.classes, analysis, r.attribute);
    return r;
}

std::optional<Resolution> pick_app_object(FileSet& file_set, std::string_view dir, std::string_view path,
                                          std::string_view candidate, const ModuleAnalysis& analysis,
                                          ResolutionKind kind, ReexportTargets& targets,
                                          const AppFramework& framework) {
    // module_location gives the dotted module name and the import root of the candidate, relative
    // to `dir`.
    ModuleLocation where = module_location(file_set, dir, candidate);
    // The project directory's own __init__.py (a caller's hint can name it)
    // has no module name to import it by; nothing in it is worth reading.
    if (where.module.empty()) return std::nullopt;

    std::string attribute;
    std::optional<std::string> reexported_from;
    std::string_view served;
    bool is_factory = false;
    const std::vector<std::string>& instances = analysis.app_instances;
    if (!instances.empty()) {
        // Instance choice: `app` first, then `api`, then the alphabetically smallest name, so
        // {web, server} gives `server`.
        if (has(instances, "app"))
            attribute = "app";
        else if (has(instances, "api"))
            attribute = "api";
        else
            attribute = *std::min_element(instances.begin(), instances.end());
    } else {
        // Without an instance, a re-exported instance is preferred over any factory the module
        // defines.
        if (!analysis.imports.empty()) {
            if (auto found = reexport(file_set, dir, candidate, analysis, targets, framework)) {
                attribute = std::move(found->bound);
                reexported_from = std::move(found->path);
                served = found->serves;
            }
        }
        if (!reexported_from) {
            if (analysis.factories.empty()) return std::nullopt;
            // The first factory the analysis lists is taken; the other factories are not reported
            // as runner-ups.
            attribute = analysis.factories.front();
            is_factory = true;
        }
    }

    Resolution r;
    r.file = std::string(path);
    r.attribute = attribute;
    r.is_factory = is_factory;
    r.kind = kind;
    // A re-exported object is classified by the target module's analysis, where it is bound.
    r.serves = reexported_from ? served : serves(framework.classes, analysis, attribute);
    r.evidence.push_back(evidence(is_factory ? "factory-function" : "app-instance", path,
                                  reexported_from ? diag::fill("re-exported from {}", {*reexported_from})
                                                  : diag::fill("`{}` bound at module level", {attribute})));
    // Every other instance in the same module becomes a runner-up; after a re-export or a factory
    // this list is empty.
    for (const std::string& name : instances)
        if (name != attribute)
            r.evidence.push_back(evidence("runner-up-candidate", path, runner_up(framework, name)));
    // Built before `where.module` is moved into the result below; swapping the order would put an
    // empty module into these diagnostics.
    std::string text = where.module + ":" + attribute;
    // Both diagnostics apply only to frameworks with `fastapi_cli` set.
    if (is_factory && framework.fastapi_cli) r.diagnostics.push_back(diag::make(Code::FactoryOnly, {text}, r.file));
    if (kind == ResolutionKind::Search && framework.fastapi_cli)
        r.diagnostics.push_back(diag::make(Code::EntrypointNotConventional, {text}, r.file));
    r.module = std::move(where.module);
    r.import_root = std::move(where.import_root);
    return r;
}

ProjectResolution resolve_project(FileSet& file_set, std::string_view dir, std::span<const std::string> excluded,
                                  const AppFramework& framework) {
    ProjectResolution out;
    ReexportTargets targets;
    // Some file read is still to come from a caller: the wider search waits
    // rather than ask for modules a scan may never read.
    bool waiting = false;
    // Reads and analyzes one file, adding its read and syntax errors to the result and OR-ing its
    // router and FastAPI-import flags into it. A pending read sets `waiting`, and a file without
    // text gives no analysis.
    auto analyze_file = [&](const std::string& path) -> std::optional<ModuleAnalysis> {
        // Every file this search reads may be asked of a caller's inventory:
        // a conversation that never supplied them would end "complete" short
        // of what a scan of the same tree finds.
        file_set.allow_script(path);
        Source source = read_source(file_set, path);
        waiting = waiting || file_set.is_pending(path);
        if (source.error) out.diagnostics.push_back(std::move(*source.error));
        if (!source.text) return std::nullopt;
        ModuleAnalysis analysis = analyze_module(*source.text, framework.classes, &file_set.work());
        append_parse_errors(out.diagnostics, path, analysis);
        out.uses_router = out.uses_router || analysis.uses_router;
        out.imports_fastapi = out.imports_fastapi || analysis.imports_fastapi;
        return analysis;
    };
    // On success the router flag gathered from the modules read is cleared; the diagnostics,
    // evidence and imports_fastapi keep what was gathered.
    auto found = [&](Resolution r) {
        out.resolution = std::move(r);
        out.uses_router = false;
        return std::move(out);
    };

    std::vector<std::string> candidates;
    // The first conventional file that exists and can be read decides: its app ends the search.
    // Otherwise a note is added and the whole conventional list is queued ahead of the package
    // candidates.
    for (std::string_view name : kConventionalFiles) {
        std::string path = join_path(dir, name);
        if (!file_set.contains(path)) continue;
        std::optional<ModuleAnalysis> analysis = analyze_file(path);
        if (!analysis) continue;
        if (auto r = pick_app_object(file_set, dir, path, name, *analysis, ResolutionKind::Convention, targets,
                                     framework))
            return found(std::move(*r));
        out.evidence.push_back(evidence("filename-convention", path,
                                        "conventional entry file exists but binds no app object; production "
                                        "discovery would stop here"));
        candidates.assign(std::begin(kConventionalFiles), std::end(kConventionalFiles));
        break;
    }

    for (bool in_src : {false, true}) {
        for (const std::string& package : top_level_packages(file_set, in_src ? join_path(dir, "src") : std::string(dir))) {
            // Example: package `shop` under `src` adds `src/shop/main.py`, `src/shop/app.py`,
            // `src/shop/api.py` and `src/shop/__init__.py`, in that order.
            std::string prefix = in_src ? "src/" + package : package;
            for (std::string_view file : {"/main.py", "/app.py", "/api.py", "/__init__.py"})
                candidates.push_back(prefix + std::string(file));
        }
    }

    std::set<std::string, std::less<>> tried;
    auto try_candidates = [&](const std::vector<std::string>& list) -> std::optional<Resolution> {
        for (const std::string& candidate : list) {
            // A candidate is marked tried before its existence is checked, so this lambda never
            // considers it twice.
            if (!tried.insert(candidate).second) continue;
            std::string path = join_path(dir, candidate);
            if (!file_set.contains(path)) continue;
            std::optional<ModuleAnalysis> analysis = analyze_file(path);
            if (!analysis) continue;
            if (auto r = pick_app_object(file_set, dir, path, candidate, *analysis, ResolutionKind::Search, targets,
                                         framework))
                return r;
        }
        return std::nullopt;
    };
    if (auto r = try_candidates(candidates)) return found(std::move(*r));
    // While a read is pending, the wider search is skipped, because it would ask for modules a
    // scan may never read; the result reports waiting instead.
    out.waiting = waiting;
    if (waiting) return out;
    if (auto r = wider_search(file_set, dir, excluded, tried, analyze_file, targets, framework))
        return found(std::move(*r));
    out.waiting = waiting;
    if (waiting) return out;

    // A caller's hints reach modules outside the packages, which a scan
    // never reads; the modules the searches above read keep their answer.
    std::vector<std::string> hinted;
    // Hints come last, as paths relative to `dir`; the tried set skips any that the stages above
    // already read.
    for (const std::string& hint : file_set.hinted_scripts(dir)) {
        // Only Python modules can hold the app; a hinted .js or .ts file
        // would only yield syntax errors. Another application's module is
        // never this one's app.
        if (hint.ends_with(".py") && is_within(hint, dir) && !in_any(hint, excluded))
            hinted.emplace_back(relative_to(hint, dir));
    }
    if (auto r = try_candidates(hinted)) return found(std::move(*r));
    out.waiting = waiting;
    // Reached with no resolution; `out` still carries the diagnostics, evidence and flags gathered
    // along the way.
    return out;
}

// Example: dir `proj` and entrypoint `shop.main:app` give `proj/shop/main.py`,
// `proj/shop/main/__init__.py`, `proj/src/shop/main.py` and `proj/src/shop/main/__init__.py`.
// Without a colon there are none, and the module is not checked to be a dotted name.
std::vector<std::string> entrypoint_scripts(std::string_view dir, std::string_view entrypoint) {
    std::vector<std::string> out;
    size_t colon = entrypoint.find(':');
    if (colon == std::string_view::npos) return out;
    std::string module = dots_to_slashes(entrypoint.substr(0, colon));
    for (const std::string& base : {std::string(dir), join_path(dir, "src")}) {
        // An empty `dir` yields paths with no prefix, not paths starting with `/`.
        std::string prefix = base.empty() ? std::string() : base + "/";
        out.push_back(prefix + module + ".py");
        out.push_back(prefix + module + "/__init__.py");
    }
    return out;
}

void allow_entrypoint_scripts(FileSet& file_set, std::string_view dir, std::string_view entrypoint) {
    for (std::string& path : entrypoint_scripts(dir, entrypoint)) file_set.allow_script(std::move(path));
}

// An undeclared target is always low. Otherwise it scores one point each for a factory, a search
// result and a failed path check: 0 gives high, 1 medium, 2 or 3 low. A declared factory found by
// search with a good path scores 2, so it is low.
std::string_view target_confidence(bool declared, bool path_ok, const Resolution& resolution) {
    if (!declared) return "low";
    int penalties = int(resolution.is_factory) + int(resolution.kind == ResolutionKind::Search) + int(!path_ok);
    return penalties == 0 ? "high" : penalties == 1 ? "medium" : "low";
}

}  // namespace tolvane::python::entrypoint
