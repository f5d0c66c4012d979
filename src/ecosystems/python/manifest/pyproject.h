// The part of pyproject.toml the system reads, strictly typed where it
// declares a type and silent about everything else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/records.h"
#include "support/toml/toml.h"

namespace tolvane {
class FileSet;
}

namespace tolvane::python {

class DeclaredBudget;

struct ProjectTable {
    std::optional<std::string> name;
    std::optional<std::vector<std::string>> dependencies;
    // Extra name to requirement texts, in ascending byte order of the names.
    std::optional<std::vector<std::pair<std::string, std::vector<std::string>>>> optional_dependencies;
    std::optional<std::string> requires_python;
    // [project.scripts] entries whose value is text: name, "module:function".
    std::vector<std::pair<std::string, std::string>> scripts;
};

struct UvWorkspace {
    std::optional<std::vector<std::string>> members;
    std::optional<std::vector<std::string>> exclude;
};

struct UvTable {
    std::optional<UvWorkspace> workspace;
    std::optional<std::vector<std::string>> dev_dependencies;
    std::optional<toml::Value> sources;
    std::optional<toml::Value> default_groups;
};

struct FastapiTable {
    std::optional<std::string> entrypoint;
};

struct ToolTable {
    std::optional<UvTable> uv;
    std::optional<toml::Value> poetry;  // always a table
    std::optional<toml::Value> pdm;     // any value
    std::optional<FastapiTable> fastapi;
};

struct BuildSystem {
    std::optional<std::string> build_backend;
};

struct PyProject {
    std::optional<ProjectTable> project;
    std::optional<toml::Value> dependency_groups;  // always a table
    std::optional<ToolTable> tool;
    std::optional<BuildSystem> build_system;
};

// The record, or the description of the first syntax or type fault.
std::variant<PyProject, std::string> parse_pyproject(std::string_view text);

// Every dependency the record declares, labelled with its group, in the
// order: project, optional, dependency groups, uv dev, Poetry, PDM.
// The budget caps what is kept and charges the expansion of includes.
std::vector<DeclaredDep> pyproject_deps(const PyProject& pyproject, std::string_view path);
std::vector<DeclaredDep> pyproject_deps(const PyProject& pyproject, std::string_view path, DeclaredBudget& budget);

struct LoadedPyProject {
    std::optional<PyProject> pyproject;
    std::vector<Diagnostic> diagnostics;
};

// Reads and parses a project's pyproject.toml, turning each failure into a
// diagnostic: TL801 for unavailable content that is not pending, TL201 for
// a parse failure.
LoadedPyProject load_pyproject(FileSet& file_set, const std::string& path);

}  // namespace tolvane::python
