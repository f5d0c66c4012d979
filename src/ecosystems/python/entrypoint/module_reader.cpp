/*
 * Loads Python modules on demand and traces where a module-level name is actually bound. read
 * analyzes each path at most once and caches the entry, including a missing file or an unreadable
 * source, so later lookups and append_errors see the same result. import_target turns an import
 * statement into the file it names, and binding uses it to follow one from-import, or the module's
 * star imports, to the module that binds the name.
 */
#include "ecosystems/python/entrypoint/module_reader.h"

#include <algorithm>

#include "diag/diagnostics.h"
#include "ecosystems/python/entrypoint/paths.h"
#include "ecosystems/python/source.h"

namespace tolvane::python::entrypoint {
namespace {


template <class Names>
bool has(const Names& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Either an application class instance or a name holding a call result such as a WSGI factory
// call.
bool Binding::is_instance() const {
    return has(analysis->app_instances, name) || has(analysis->bound_to_calls, name);
}

bool Binding::is_function() const { return has(analysis->functions, name); }

const ModuleAnalysis* ModuleReader::read(const std::string& path) {
    auto it = modules_.find(path);
    if (it == modules_.end()) {
        Entry entry;
        // A path outside the file set still gets an empty entry, so it is not looked up again and
        // read returns null for it.
        if (file_set_.contains(path)) {
            file_set_.allow_script(path);
            Source source = read_source(file_set_, path);
            if (source.text) entry.analysis = analyze_module(*source.text, app_classes_, &file_set_.work());
            entry.source_error = std::move(source.error);
            waiting_ = waiting_ || file_set_.is_pending(path);
        }
        it = modules_.emplace(path, std::move(entry)).first;
    }
    return it->second.analysis ? &*it->second.analysis : nullptr;
}

void ModuleReader::append_errors(const std::string& path, std::vector<Diagnostic>& out) const {
    auto it = modules_.find(path);
    if (it == modules_.end()) return;
    // The read error comes first, then each syntax error tagged with this path and its span.
    if (it->second.source_error) out.push_back(*it->second.source_error);
    if (!it->second.analysis) return;
    for (const auto& [description, span] : it->second.analysis->parse_errors)
        out.push_back(diag::make(diag::Code::PythonSyntaxError, {description}, path, span));
}

std::optional<std::string> ModuleReader::import_target(std::string_view importer, std::string_view import_root,
                                                       const ModuleImport& imp) const {
    std::string base;
    if (imp.level == 0) {
        base = join_path(import_root, dots_to_slashes(imp.module));
    } else {
        std::string_view package = parent_path(importer);
        // Level 1 is the importer's own directory, and each further dot goes up one more; running
        // out of parents makes the import unresolvable. For importer "a/b/c.py", level 2 and
        // module "x", the candidates are "a/x.py" and then "a/x/__init__.py".
        for (uint32_t up = 1; up < imp.level; ++up) {
            if (package.empty()) return std::nullopt;
            package = parent_path(package);
        }
        base = join_path(package, dots_to_slashes(imp.module));
    }
    // `from . import x` names the package itself: its __init__.py only.
    for (const std::string& path : {imp.module.empty() ? std::string() : base + ".py", join_path(base, "__init__.py")}) {
        // A file never resolves an import to itself.
        if (!path.empty() && path != importer && file_set_.contains(path)) return path;
    }
    return std::nullopt;
}

std::optional<Binding> ModuleReader::binding(const std::string& path, const ModuleAnalysis& analysis,
                                             std::string_view import_root, std::string_view name) {
    if (analysis.bound_names.contains(name)) {
        Binding own{path, std::string(name), &analysis, false};
        // An instance defined here wins even when an import also binds the name. Otherwise a
        // from-import is followed one step only, and only when its target binds the imported name;
        // anything else stays local.
        if (own.is_instance()) return own;
        auto imported = std::find_if(analysis.imports.begin(), analysis.imports.end(),
                                     [&](const ModuleImport& imp) { return imp.bound == name; });
        if (imported == analysis.imports.end()) return own;
        std::optional<std::string> target = import_target(path, import_root, *imported);
        const ModuleAnalysis* there = target ? read(*target) : nullptr;
        if (!there || !there->bound_names.contains(imported->name)) return own;
        return Binding{*target, imported->name, there, true};
    }
    // Star imports are tried in source order, and the first module that binds the name and exports
    // it decides.
    for (const ModuleImport& imp : analysis.star_imports) {
        std::optional<std::string> target = import_target(path, import_root, imp);
        const ModuleAnalysis* there = target ? read(*target) : nullptr;
        if (there && there->bound_names.contains(name) && star_exports(*there, name))
            return Binding{*target, std::string(name), there, true};
    }
    return std::nullopt;
}

}  // namespace tolvane::python::entrypoint
