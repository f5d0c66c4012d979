// Reads a project's modules for one framework's entrypoint rules: each file
// once, made requestable in a caller's inventory before it is read, and
// where a module only imports a name, the module that binds it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/python/entrypoint/module_analysis.h"
#include "fileset/fileset.h"

namespace tolvane::python::entrypoint {

// Where a module's name is bound by a statement of its own.
struct Binding {
    std::string path;  // the module file holding that statement
    std::string name;  // the name there (an import may rename it)
    const ModuleAnalysis* analysis = nullptr;
    bool reexported = false;  // found in another module than the one asked

    bool is_instance() const;  // bound to an app instance or a factory's result
    bool is_function() const;  // a top-level function
};

class ModuleReader {
public:
    ModuleReader(FileSet& file_set, AppClasses app_classes) : file_set_(file_set), app_classes_(app_classes) {}

    FileSet& file_set() const { return file_set_; }
    AppClasses app_classes() const { return app_classes_; }

    // The analysis of a listed file; nothing when it is not listed or has
    // no text (yet: a caller's inventory is asked for it).
    const ModuleAnalysis* read(const std::string& path);

    // The TL200 errors of a file read: its coding, then its syntax.
    void append_errors(const std::string& path, std::vector<Diagnostic>& out) const;

    // Some file read is still to come from the caller: a search that goes
    // on would ask for files a scan never reads.
    bool waiting() const { return waiting_; }

    // How the module at `path`, importable from `import_root`, binds `name`:
    // by its own statement, or through one `from ... import` of a project
    // module that binds it (named, or by `*` unless `__all__` leaves it
    // out). Only one step is followed. An import whose module is not in the
    // inventory still binds the name, unclassified. Nothing when unbound.
    std::optional<Binding> binding(const std::string& path, const ModuleAnalysis& analysis,
                                   std::string_view import_root, std::string_view name);

private:
    std::optional<std::string> import_target(std::string_view importer, std::string_view import_root,
                                             const ModuleImport& imp) const;

    FileSet& file_set_;
    AppClasses app_classes_;
    struct Entry {
        std::optional<ModuleAnalysis> analysis;
        std::optional<Diagnostic> source_error;
    };
    // Node-based, so the analyses handed out stay where they are.
    std::map<std::string, Entry, std::less<>> modules_;
    bool waiting_ = false;
};

}  // namespace tolvane::python::entrypoint
