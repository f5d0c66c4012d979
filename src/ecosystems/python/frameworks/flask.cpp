/*
 * Finds a Flask project by its declared flask dependency and resolves the app object its WSGI
 * server should load. detect tries, in order, a Procfile, FLASK_APP from .env or .flaskenv, and
 * find_app's scan of wsgi.py, app.py and each top-level package, each later step running only
 * while the reader is not waiting on files still to come. flask_app_setting reads the setting and
 * flask_app_resolution turns its value into a module and attribute; both that and find_app use
 * pick_app to choose the app inside one module the way Flask's discovery does.
 */
#include <algorithm>

#include "diag/diagnostics.h"
#include "ecosystems/python/entrypoint/paths.h"
#include "ecosystems/python/frameworks/detection.h"
#include "support/text/lines.h"
#include "support/text/white_space.h"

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
    // module_location turns the candidate path into a dotted module and its import root; a
    // candidate that gives no module name is not picked.
    entrypoint::ModuleLocation where = entrypoint::module_location(reader.file_set(), dir, candidate);
    if (where.module.empty()) return std::nullopt;
    std::string attribute;  // as the module asked about binds it
    std::optional<Binding> found;
    bool is_factory = false;
    // `app` and `application` count only when bound to an app instance; a function of either name
    // falls through to the later steps.
    for (std::string_view name : {"app", "application"}) {
        std::optional<Binding> b = reader.binding(path, analysis, where.import_root, name);
        if (b && b->is_instance()) {
            attribute = name;
            found = std::move(b);
            break;
        }
    }
    if (!found) {
        // Sorted and deduplicated so one name bound twice counts once: `a` twice gives one
        // instance, `a` and `b` give two and nothing is picked here.
        std::vector<std::string> instances = analysis.app_instances;
        std::sort(instances.begin(), instances.end());
        instances.erase(std::unique(instances.begin(), instances.end()), instances.end());
        if (instances.size() == 1) {
            attribute = instances[0];
            // The lone instance is bound in this module itself, so the binding is not marked
            // re-exported.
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
    // Root files come first, in Flask's order; then, for each top-level package in dir and then
    // under src, its wsgi.py, app.py and __init__.py, e.g. "src/shop/wsgi.py", "src/shop/app.py",
    // "src/shop/__init__.py".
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

// FLASK_APP as the Flask CLI loads it: .env first, then .flaskenv, the
// first file that sets it deciding; within one file the last line wins.
std::optional<std::pair<std::string, std::string>> flask_app_setting(FileSet& file_set, std::string_view dir) {
    // An absent or unreadable file is skipped; the first file with any FLASK_APP line decides, so
    // .flaskenv is not read when .env sets it.
    for (std::string_view name : {".env", ".flaskenv"}) {
        std::string path = join_path(dir, name);
        if (!file_set.contains(path)) continue;
        std::optional<std::string> text = file_set.read_str(path);
        if (!text) continue;
        std::optional<std::string> value;
        for (std::string_view line : text::split_lines(*text)) {
            file_set.work().tick();
            line = text::trim(line);
            if (line.starts_with("export ")) line = text::trim(line.substr(7));
            size_t eq = line.find('=');
            if (eq == std::string_view::npos || text::trim(line.substr(0, eq)) != "FLASK_APP") continue;
            std::string_view v = text::trim(line.substr(eq + 1));
            // close is the next occurrence of the value's first character and matters only for a
            // quote: `"hello:create_app()" # dev` gives `hello:create_app()`.
            size_t close = v.empty() ? 0 : v.find(v.front(), 1);
            if ((v.starts_with('"') || v.starts_with('\'')) && close != std::string_view::npos) {
                v = v.substr(1, close - 1);  // a comment may follow the quotes
            } else if (size_t hash = v.find(" #"); hash != std::string_view::npos) {
                v = text::trim(v.substr(0, hash));
            }
            // Each matching line overwrites the value, so the file's last FLASK_APP wins.
            value = std::string(v);
        }
        if (value) return std::make_pair(std::move(path), std::move(*value));
    }
    return std::nullopt;
}

// The app FLASK_APP names: "module", "module:name", "module:factory(...)"
// or a file path, read as `flask run` would import it from the project
// directory. Its failures are diagnostics; the search then goes on.
std::optional<Resolution> flask_app_resolution(ModuleReader& reader, std::string_view dir, const std::string& setting,
                                               const std::string& value, std::vector<Diagnostic>& diagnostics) {
    FileSet& file_set = reader.file_set();
    auto not_found = [&] {
        diagnostics.push_back(diag::make(diag::Code::EntrypointModuleNotFound, {value}));
        return std::nullopt;
    };
    std::string_view import_name = value;
    std::string_view attribute;
    // Splits at the first colon: `pkg.app:create_app()` gives import name `pkg.app` and attribute
    // `create_app()`.
    if (size_t colon = import_name.find(':'); colon != std::string_view::npos) {
        attribute = text::trim(import_name.substr(colon + 1));
        import_name = import_name.substr(0, colon);
    }
    bool is_factory = false;
    // A call form marks a factory and drops its arguments, `create_app()` leaving `create_app`; a
    // parenthesis without a closing one at the end is rejected.
    if (size_t paren = attribute.find('('); paren != std::string_view::npos) {
        if (!attribute.ends_with(")")) return not_found();
        attribute = text::trim(attribute.substr(0, paren));
        is_factory = true;
    }
    if (!attribute.empty() && !entrypoint::is_python_identifier(attribute)) return not_found();

    std::string candidate;  // relative to dir
    // A value ending in .py or holding a slash is a path: `src/hello.py` gives `src/hello`,
    // `hello/__init__.py` gives `hello`; empty, absolute and `..` paths are rejected.
    if (import_name.ends_with(".py") || import_name.find('/') != std::string_view::npos) {
        std::string_view p = import_name;
        if (p.ends_with(".py")) p.remove_suffix(3);
        if (p.ends_with("/__init__")) p.remove_suffix(9);
        if (p.empty() || p.starts_with('/') || p.find("..") != std::string_view::npos) return not_found();
        for (std::string c : {std::string(p) + ".py", std::string(p) + "/__init__.py"})
            if (file_set.contains(join_path(dir, c))) candidate = std::move(c);
    } else if (entrypoint::is_dotted_name(import_name)) {
        std::string p = entrypoint::dots_to_slashes(import_name);
        for (std::string c : {p + ".py", p + "/__init__.py"})
            if (candidate.empty() && file_set.contains(join_path(dir, c))) candidate = std::move(c);
    }
    if (candidate.empty()) return not_found();
    std::string path = join_path(dir, candidate);
    const ModuleAnalysis* analysis = reader.read(path);
    reader.append_errors(path, diagnostics);
    if (!analysis) return not_found();

    std::optional<Resolution> r;
    if (attribute.empty()) {
        r = pick_app(reader, dir, path, candidate, *analysis, ResolutionKind::FlaskEnv);
        if (!r) diagnostics.push_back(diag::make(diag::Code::EntrypointAttributeNotFound, {value}));
    } else {
        entrypoint::ModuleLocation where = entrypoint::module_location(file_set, dir, candidate);
        std::optional<Binding> b = reader.binding(path, *analysis, where.import_root, attribute);
        if (!b || where.module.empty()) {
            diagnostics.push_back(diag::make(diag::Code::EntrypointAttributeNotFound, {value}));
            return std::nullopt;
        }
        // A mismatch, such as `name()` naming an instance, still resolves, but the resolution
        // carries EntrypointNotAppObject.
        bool looks_right = is_factory ? b->is_function() : b->is_instance();
        r.emplace();
        if (!looks_right)
            r->diagnostics.push_back(diag::make(diag::Code::EntrypointNotAppObject, {std::string(attribute)}, path));
        r->file = path;
        r->module = std::move(where.module);
        r->attribute = std::string(attribute);
        r->import_root = std::move(where.import_root);
        r->is_factory = is_factory;
        r->kind = ResolutionKind::FlaskEnv;
    }
    if (r)
        r->evidence.insert(r->evidence.begin(), {"config-entrypoint", setting, std::nullopt,
                                                 diag::fill("FLASK_APP names `{}`", {value})});
    return r;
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
    std::string kind = "wsgi";
    std::optional<Resolution> r = procfile_resolution(context, reader, result.diagnostics);
    if (r) {
        kind = r->served_as;
    } else if (!reader.waiting()) {
        if (auto setting = flask_app_setting(context.file_set, context.dir))
            r = flask_app_resolution(reader, context.dir, setting->first, setting->second, result.diagnostics);
        // A pending .env or .flaskenv could still set FLASK_APP, which comes before the
        // conventional scan, so the scan waits for them.
        if (!r && !reader.waiting() && !context.file_set.is_pending(join_path(context.dir, ".env")) &&
            !context.file_set.is_pending(join_path(context.dir, ".flaskenv")))
            r = find_app(context, reader, result.diagnostics);
    }
    if (r) {
        std::string_view confidence = declared_confidence(context, "flask", *r);
        result.targets.push_back(resolved_target("flask", confidence, kind, std::move(*r)));
    } else if (!reader.waiting()) {
        result.diagnostics.push_back(diag::make(
            diag::Code::NoEntrypoint,
            {"flask", "the Procfile, FLASK_APP in .env and .flaskenv, wsgi.py, app.py, and each package's wsgi.py, "
                      "app.py and __init__.py"},
            record_dir(context.dir)));
    }
    return result;
}

}  // namespace tolvane::python::flask
