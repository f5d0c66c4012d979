/*
 * Checks a server command's `module:attribute` against the project's source, and searches launch
 * code for import strings to check the same way. `validate_server_command` locates the module
 * under the command's workdir or its src directory, reads it through the `ModuleReader`, looks up
 * the bound attribute and builds a `Resolution` whose evidence and diagnostics say how it held.
 * `resolve_launch_string` gathers candidate files, reads their launch strings and hands each one
 * to `validate_server_command`, stopping at the first that validates. Both return early once the
 * reader reports a read waiting for the caller, so an empty result means nothing until `waiting()`
 * is false.
 */
#include "ecosystems/python/entrypoint/server_entrypoint.h"

#include <set>

#include "diag/diagnostics.h"
#include "ecosystems/python/entrypoint/paths.h"

namespace tolvane::python::entrypoint {

Validation validate_server_command(ModuleReader& reader, std::string_view dir, const ServerCommand& command,
                                   ResolutionKind kind, std::string_view named_by) {
    FileSet& file_set = reader.file_set();
    std::string base = join_path(dir, command.workdir);
    std::string text = command.module + ":" + command.attribute;
    auto not_found = [&] {
        if (named_by.empty()) return std::vector<Diagnostic>{diag::make(diag::Code::EntrypointModuleNotFound, {text})};
        return std::vector<Diagnostic>{diag::make(diag::Code::EntrypointModuleNotFound,
                                                  {text, "; named in " + std::string(named_by)}, std::string(named_by))};
    };

    // Registers the module-as-file and as-package paths under `base` and `base/src`, so a
    // caller-supplied inventory can hold them before `locate_module` looks them up.
    allow_entrypoint_scripts(file_set, base, text);
    std::optional<ModuleFile> located =
        locate_module(file_set, command.module, {base, join_path(base, "src")});
    if (!located) return not_found();
    const ModuleAnalysis* analysis = reader.read(located->path);
    std::vector<Diagnostic> diagnostics;
    // Read errors are kept even when the read succeeds, so they travel with the resolution's
    // diagnostics.
    reader.append_errors(located->path, diagnostics);
    if (!analysis) {
        diagnostics.push_back(not_found().front());
        return diagnostics;
    }
    // The binding may come from a module this one re-exports from, which is why `serves` below is
    // given `binding->analysis` and `binding->name` rather than this module's analysis.
    std::optional<Binding> binding = reader.binding(located->path, *analysis, located->root, command.attribute);
    if (!binding) {
        diagnostics.push_back(diag::make(diag::Code::EntrypointAttributeNotFound, {text}));
        return diagnostics;
    }
    // A factory command expects a function, any other an instance; a mismatch only adds a
    // diagnostic, and the resolution is still built.
    bool looks_right = command.is_factory ? binding->is_function() : binding->is_instance();
    if (!looks_right)
        diagnostics.push_back(diag::make(diag::Code::EntrypointNotAppObject, {command.attribute}, located->path));

    Resolution r;
    r.evidence.push_back({"config-entrypoint", located->path, std::nullopt,
                          diag::fill("validated {} entrypoint `{}`",
                                     {source_name(kind), text})});
    if (binding->reexported)
        r.evidence.push_back({command.is_factory ? "factory-function" : "app-instance", located->path, std::nullopt,
                              diag::fill("re-exported from {}", {binding->path})});
    r.file = std::move(located->path);
    r.module = command.module;
    r.attribute = command.attribute;
    r.import_root = std::move(located->root);
    r.diagnostics = std::move(diagnostics);
    r.is_factory = command.is_factory;
    r.kind = kind;
    r.served_as = command.kind;
    // Stays empty when the bound object is of none of the reader's app classes.
    r.serves = serves(reader.app_classes(), *binding->analysis, binding->name);
    return r;
}

LaunchResolution resolve_launch_string(ModuleReader& reader, std::string_view dir,
                                       std::span<const std::string> script_modules) {
    FileSet& file_set = reader.file_set();
    // Candidate order sets priority, since the first launch string that validates returns at once.
    std::vector<std::string> files{join_path(dir, "__main__.py")};
    for (bool in_src : {false, true}) {
        std::string base = in_src ? join_path(dir, "src") : std::string(dir);
        for (const std::string& package : top_level_packages(file_set, base))
            files.push_back(join_path(join_path(base, package), "__main__.py"));
    }
    for (std::string_view name : kConventionalFiles) files.push_back(join_path(dir, name));
    for (const std::string& module : script_modules) {
        // Skips entries `script_modules` left empty or not dotted, so they are never located.
        if (!is_dotted_name(module)) continue;
        if (std::optional<ModuleFile> located = locate_module(file_set, module, {dir, join_path(dir, "src")}))
            files.push_back(std::move(located->path));
    }

    LaunchResolution out;
    std::set<std::string, std::less<>> seen;
    for (const std::string& file : files) {
        // A file reached twice, such as `app/main.py` as a conventional file and again through a
        // script module `app.main`, is read once.
        if (!seen.insert(file).second) continue;
        const ModuleAnalysis* analysis = reader.read(file);
        // Checked before the null test: a pending read returns what was gathered so far, with no
        // resolution.
        if (reader.waiting()) return out;
        if (!analysis) continue;
        for (const LaunchString& launch : analysis->launch_strings) {
            // For "pkg.app:app" this gives module "pkg.app" and attribute "app".
            size_t colon = launch.target.find(':');
            // An empty workdir makes validation look under `dir` itself.
            ServerCommand command{"uvicorn", launch.target.substr(0, colon), launch.target.substr(colon + 1),
                                  launch.is_factory, "asgi", ""};
            // A malformed target is recorded as not found without any module being read.
            if (!is_dotted_name(command.module) || !is_python_identifier(command.attribute)) {
                out.failures.push_back(diag::make(diag::Code::EntrypointModuleNotFound, {launch.target}));
                continue;
            }
            Validation v = validate_server_command(reader, dir, command, ResolutionKind::LaunchString);
            if (reader.waiting()) return out;
            if (auto* r = std::get_if<Resolution>(&v)) {
                // The launch site goes first, ahead of the validation evidence.
                r->evidence.insert(r->evidence.begin(),
                                   Evidence{"config-entrypoint", file, std::nullopt,
                                            diag::fill("uvicorn launched with `{}`", {launch.target})});
                out.resolution = std::move(*r);
                return out;
            }
            // Failures pile up across files and launch strings; they are returned alongside a
            // later success too.
            auto& failure = std::get<std::vector<Diagnostic>>(v);
            out.failures.insert(out.failures.end(), failure.begin(), failure.end());
        }
    }
    return out;
}

}  // namespace tolvane::python::entrypoint
