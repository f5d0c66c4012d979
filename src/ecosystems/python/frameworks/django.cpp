/*
 * Finds a Django project and the WSGI or ASGI application its server should load. detect marks the
 * project by a declared django dependency or by a manage.py that sets DJANGO_SETTINGS_MODULE, then
 * tries a Procfile and, failing that, find_app. find_app locates manage.py, parses out the
 * settings module it names, and gives that module's directory to Finder, which resolves
 * WSGI_APPLICATION or ASGI_APPLICATION and then the conventional wsgi.py or asgi.py. Each step
 * stops with no result while the ModuleReader is waiting on files still to come, so a later pass
 * can finish the search.
 */
#include "diag/diagnostics.h"
#include "ecosystems/claims/claims.h"
#include "ecosystems/python/ecosystem.h"
#include "ecosystems/python/entrypoint/paths.h"
#include "ecosystems/python/frameworks/detection.h"
#include "ecosystems/python/source.h"
#include "fileset/fileset.h"
#include "support/python_syntax/literal.h"

namespace tolvane::python::django {
namespace {

using entrypoint::ModuleReader;
using entrypoint::ModuleAnalysis;
using entrypoint::Resolution;
using entrypoint::ResolutionKind;
namespace ps = python_syntax;

constexpr std::string_view kManage = "manage.py";

// True when at least one of `names` has a declared dependency; an empty list gives false.
bool declares_any(const Context& context, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
        if (!DependencyLookup::named(context.dependencies, name).empty()) return true;
    return false;
}

// manage.py in the project directory, else in a directory right below it
// that is not a project of its own (the repository root often holds the
// requirements and a directory the Django project).
std::optional<std::string> find_manage_py(const FileSet& file_set, std::string_view dir) {
    std::string here = join_path(dir, kManage);
    if (file_set.contains(here)) return here;
    // Only a manage.py exactly one directory down counts: for dir "repo", "repo/site/manage.py"
    // gives rest "site/manage.py" and sub "repo/site", while "repo/a/b/manage.py" leaves
    // "b/manage.py" after the slash and is skipped; the first match in the file set's order wins.
    for (const FileEntry& e : file_set.under(dir)) {
        std::string_view rest = relative_to(e.path, dir);
        size_t slash = rest.find('/');
        if (slash == std::string_view::npos || rest.substr(slash + 1) != kManage) continue;
        std::string sub = join_path(dir, rest.substr(0, slash));
        // A subdirectory the Python ecosystem claims as a project of its own keeps its manage.py.
        if (!eco::claims_dir(eco::registered::python, eco::Role::Project, file_set, sub)) return e.path;
    }
    return std::nullopt;
}

// The settings module manage.py gives Django:
// os.environ.setdefault("DJANGO_SETTINGS_MODULE", "<module>"), the first in
// the file wherever it stands (usually inside main()).
std::optional<std::string> settings_module(std::string_view manage_py, Work& work) {
    ps::ParseResult parsed = ps::parse_module(manage_py, &work);
    const ps::Tree& tree = parsed.tree;
    std::optional<std::string> found;
    // found_at is the source offset of the best match so far; calls starting at or after it are
    // skipped, so the earliest call in the text wins whatever order the tree lists nodes in.
    uint32_t found_at = UINT32_MAX;
    for (const ps::Node& node : tree.nodes) {
        if (node.kind != ps::NodeKind::Call || node.start >= found_at) continue;
        ps::CallNode call(node);
        const ps::Node& callee_node = tree.node(call.func());
        if (callee_node.kind != ps::NodeKind::Attribute) continue;
        ps::AttributeNode callee(callee_node);
        if (tree.text(callee.attribute()) != "setdefault") continue;
        // `environ.setdefault` or `os.environ.setdefault`.
        const ps::Node& owner = tree.node(callee.value());
        // For `os.environ.setdefault` the owner is itself an attribute and its last name is
        // checked; for `environ.setdefault` the owner is the name.
        uint32_t owner_name =
            owner.kind == ps::NodeKind::Attribute ? ps::AttributeNode(owner).attribute() : callee.value();
        if (tree.node(owner_name).kind != ps::NodeKind::Name || tree.text(owner_name) != "environ") continue;
        std::span<const uint32_t> args = tree.list(call.arguments());
        // A missing or non-literal first argument compares unequal and is skipped; a non-literal
        // second one leaves the call unrecorded, so a later call can still match.
        if (args.size() < 2 || ps::string_value(tree, args[0]) != "DJANGO_SETTINGS_MODULE") continue;
        if (std::optional<std::string> value = ps::string_value(tree, args[1])) {
            found = std::move(value);
            found_at = node.start;
        }
    }
    return found;
}

// Resolves dotted modules against one import root and appends each located module's read errors to
// the shared diagnostics list.
struct Finder {
    ModuleReader& reader;
    std::string root;  // manage.py's directory: where Django imports from
    std::vector<Diagnostic>& diagnostics;

    const ModuleAnalysis* module(std::string_view dotted, std::string* path) {
        for (std::string_view file : {".py", "/__init__.py"})
            reader.file_set().allow_script(join_path(root, entrypoint::dots_to_slashes(dotted) + std::string(file)));
        std::optional<entrypoint::ModuleFile> located = entrypoint::locate_module(reader.file_set(), dotted, {root});
        // An unlocated module returns before `path` is set, so callers test `path` to learn
        // whether a file was found even when no analysis comes back.
        if (!located) return nullptr;
        if (path) *path = located->path;
        return reader.read(located->path);
    }

    // `attribute` bound by module `dotted`: the entrypoint.
    std::optional<Resolution> app(std::string_view dotted, std::string_view attribute, ResolutionKind kind) {
        if (!entrypoint::is_dotted_name(dotted) || !entrypoint::is_python_identifier(attribute)) return std::nullopt;
        std::string path;
        const ModuleAnalysis* analysis = module(dotted, &path);
        if (!path.empty()) reader.append_errors(path, diagnostics);
        if (!analysis) return std::nullopt;
        std::optional<entrypoint::Binding> binding = reader.binding(path, *analysis, root, attribute);
        if (!binding) return std::nullopt;
        Resolution r;
        r.evidence.push_back({"app-instance", path, std::nullopt,
                              binding->reexported ? diag::fill("re-exported from {}", {binding->path})
                                                  : diag::fill("`{}` bound at module level", {attribute})});
        r.file = std::move(path);
        r.module = std::string(dotted);
        r.attribute = std::string(attribute);
        r.import_root = root;
        r.kind = kind;
        return r;
    }
};

// WSGI_APPLICATION (or ASGI_APPLICATION) of the settings, else the
// project's wsgi.py (asgi.py) beside them, as startproject writes it; the
// WSGI application when an ASGI project has none. `kind` says which.
std::optional<Resolution> find_app(const Context& context, ModuleReader& reader, bool asgi, std::string& kind,
                                   std::vector<Diagnostic>& diagnostics) {
    FileSet& file_set = reader.file_set();
    std::optional<std::string> manage = find_manage_py(file_set, context.dir);
    if (!manage) return std::nullopt;
    std::optional<std::string> text = read_source(file_set, *manage).text;
    if (!text) return std::nullopt;
    std::optional<std::string> settings = settings_module(*text, file_set.work());
    // A project template's {{ project_name }} is no module.
    if (!settings || !entrypoint::is_dotted_name(*settings)) return std::nullopt;

    Finder finder{reader, std::string(parent_path(*manage)), diagnostics};
    std::string settings_path;
    const ModuleAnalysis* config = finder.module(*settings, &settings_path);
    if (!settings_path.empty()) reader.append_errors(settings_path, diagnostics);
    // Where a scan looks next depends on files still to come: wait.
    if (reader.waiting()) return std::nullopt;
    // The project package is the first dotted part: "mysite.settings" gives "mysite", whose asgi
    // and wsgi modules the convention step reads.
    std::string package = settings->substr(0, settings->find('.'));
    // ASGI is tried first, and only when asked for; each pass tries the setting, then the
    // conventional module, so an ASGI project with neither still falls back to WSGI_APPLICATION
    // and package.wsgi, and `kind` keeps the pass that produced the result.
    for (bool server_asgi : {true, false}) {
        if (server_asgi && !asgi) continue;
        kind = server_asgi ? "asgi" : "wsgi";
        std::string_view setting = server_asgi ? "ASGI_APPLICATION" : "WSGI_APPLICATION";
        if (config) {
            if (auto it = config->string_constants.find(setting); it != config->string_constants.end()) {
                std::string_view value = it->second;
                // The setting splits at its last dot: "mysite.wsgi.application" gives module
                // "mysite.wsgi" and attribute "application"; a value without a dot goes straight
                // to the convention step.
                size_t dot = value.rfind('.');
                if (dot != std::string_view::npos) {
                    auto r = finder.app(value.substr(0, dot), value.substr(dot + 1), ResolutionKind::Settings);
                    if (reader.waiting()) return std::nullopt;
                    if (r) {
                        r->evidence.insert(r->evidence.begin(),
                                           {"config-entrypoint", settings_path, std::nullopt,
                                            diag::fill("{} = \"{}\" in the settings", {setting, value})});
                        return r;
                    }
                }
            }
        }
        auto r = finder.app(package + (server_asgi ? ".asgi" : ".wsgi"), "application", ResolutionKind::Convention);
        if (r || reader.waiting()) return r;
    }
    return std::nullopt;
}

}  // namespace

DetectorResult detect(const Context& context) {
    DetectorResult result;
    std::span<const DeclaredDep> deps = DependencyLookup::named(context.dependencies, "django");
    for (const DeclaredDep& dep : deps) result.evidence.push_back(dependency_evidence(dep));
    if (!deps.empty()) {
        result.primary = "django";
    } else {
        // Without a declared dependency, a manage.py that configures Django
        // settings still marks the project.
        std::string manage = join_path(context.dir, "manage.py");
        std::optional<std::string> text = read_source(context.file_set, manage).text;
        // A plain substring search of manage.py directly in context.dir, unlike find_app, which
        // also looks one level down and parses the call.
        if (text && text->find("DJANGO_SETTINGS_MODULE") != std::string::npos) {
            result.primary = "django";
            result.evidence.push_back({"marker-file", manage, std::nullopt, "manage.py sets DJANGO_SETTINGS_MODULE"});
        }
    }
    for (Evidence& e : context.setup_evidence({"django"})) result.evidence.push_back(std::move(e));
    if (!result.primary) return result;

    // Served by an ASGI server only when the project brings one and no WSGI
    // server.
    bool asgi = declares_any(context, {"uvicorn", "daphne", "hypercorn", "granian"}) &&
                !declares_any(context, {"gunicorn", "waitress", "uwsgi"});
    ModuleReader reader(context.file_set, entrypoint::kNoAppClass);
    // A Procfile comes before the settings and its server decides `kind`; find_app runs only when
    // the Procfile step is not waiting on files.
    std::optional<Resolution> r = procfile_resolution(context, reader, result.diagnostics);
    std::string kind;
    if (r) {
        kind = r->served_as;
    } else if (!reader.waiting()) {
        r = find_app(context, reader, asgi, kind, result.diagnostics);
    }
    if (r) {
        std::string_view confidence = declared_confidence(context, "django", *r);
        result.targets.push_back(resolved_target("django", confidence, kind, std::move(*r)));
    } else if (!reader.waiting()) {
        result.diagnostics.push_back(diag::make(
            diag::Code::NoEntrypoint,
            {"django", "the Procfile, the settings manage.py names (WSGI_APPLICATION, ASGI_APPLICATION) and the "
                       "wsgi.py or asgi.py beside them"},
            record_dir(context.dir)));
    }
    return result;
}

}  // namespace tolvane::python::django
