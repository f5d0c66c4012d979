#include "ecosystems/python/entrypoint/server_entrypoint.h"

#include "diag/diagnostics.h"
#include "ecosystems/python/entrypoint/paths.h"

namespace tolvane::python::entrypoint {

Validation validate_server_command(ModuleReader& reader, std::string_view dir, const ServerCommand& command) {
    FileSet& file_set = reader.file_set();
    std::string base = join_path(dir, command.workdir);
    std::string text = command.module + ":" + command.attribute;
    auto not_found = [&] { return std::vector<Diagnostic>{diag::make(diag::Code::EntrypointModuleNotFound, {text})}; };

    allow_entrypoint_scripts(file_set, base, text);
    std::optional<ModuleFile> located =
        locate_module(file_set, command.module, {base, join_path(base, "src")});
    if (!located) return not_found();
    const ModuleAnalysis* analysis = reader.read(located->path);
    std::vector<Diagnostic> diagnostics;
    reader.append_errors(located->path, diagnostics);
    if (!analysis) {
        diagnostics.push_back(not_found().front());
        return diagnostics;
    }
    std::optional<Binding> binding = reader.binding(located->path, *analysis, located->root, command.attribute);
    if (!binding) {
        diagnostics.push_back(diag::make(diag::Code::EntrypointAttributeNotFound, {text}));
        return diagnostics;
    }
    bool looks_right = command.is_factory ? binding->is_function() : binding->is_instance();
    if (!looks_right)
        diagnostics.push_back(diag::make(diag::Code::EntrypointNotAppObject, {command.attribute}, located->path));

    Resolution r;
    r.evidence.push_back({"config-entrypoint", located->path, std::nullopt,
                          diag::fill("validated {} entrypoint `{}`",
                                     {source_name(ResolutionKind::Procfile), text})});
    if (binding->reexported)
        r.evidence.push_back({command.is_factory ? "factory-function" : "app-instance", located->path, std::nullopt,
                              diag::fill("re-exported from {}", {binding->path})});
    r.file = std::move(located->path);
    r.module = command.module;
    r.attribute = command.attribute;
    r.import_root = std::move(located->root);
    r.diagnostics = std::move(diagnostics);
    r.is_factory = command.is_factory;
    r.kind = ResolutionKind::Procfile;
    return r;
}

}  // namespace tolvane::python::entrypoint
