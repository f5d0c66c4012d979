// The manifests of a Python project besides pyproject.toml: requirement
// files with their includes, the Pipfile, inline script metadata and
// setup.py, which is only ever scanned as text.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace tolvane {
class FileSet;
}

namespace tolvane::python {

class DeclaredBudget;

struct ProjectFiles {
    std::vector<ManifestRef> manifests;           // sorted by path
    std::vector<std::string> requirement_files;   // byte-wise ascending
    std::vector<std::string> inline_scripts;      // inventory order
    std::optional<std::string> pyproject;
};

// `dir` is inventory-relative, empty for the root.
ProjectFiles project_files(FileSet& file_set, std::string_view dir);

// Include chains are followed this many levels below a top-level file.
inline constexpr int kMaxRequirementDepth = 5;

// The requirements the files declare, their -r and -c includes followed as
// pip follows them; an include that cannot be read is a TL801 and marks the
// result partial.
void requirements_project_deps(FileSet& file_set, const std::vector<std::string>& files,
                               std::vector<DeclaredDep>& out);
void requirements_project_deps(FileSet& file_set, const std::vector<std::string>& files,
                               std::vector<DeclaredDep>& out, DeclaredBudget& budget,
                               std::vector<Diagnostic>& diagnostics);

// With a budget, what they keep counts against it.
std::vector<DeclaredDep> pipfile_deps(std::string_view text, std::string_view path, DeclaredBudget* budget = nullptr);

struct InlineScript {
    std::vector<DeclaredDep> dependencies;
    std::optional<std::string> requires_python;
};
InlineScript inline_script_deps(std::string_view text, std::string_view path, DeclaredBudget* budget = nullptr);

// The framework names quoted anywhere in a setup.py, byte-wise ascending.
std::vector<std::string> setup_py_requirement_mentions(std::string_view text);

}  // namespace tolvane::python
