#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/python/manifest/pyproject.h"
#include "ecosystems/python/project.h"
#include "fileset/fileset.h"

namespace tolvane::eco {
class Claims;
}
namespace tolvane::deploy {
struct Survey;
struct Statement;
}

namespace tolvane::python {

// The Python projects of an inventory, in byte-wise order of their
// directories. `application_filter` is the normalised application_dir of
// the call and `scan_origin` the caller's root (both "" for the root);
// `entrypoint` the caller's override.
std::vector<Project> discover(FileSet& file_set, const std::optional<std::string>& application_filter,
                              std::string_view scan_origin, const std::optional<std::string>& entrypoint);
// The same from the claims of the registry, Python at `index`.
// `stated`: what the deployment files state, by directory.
std::vector<Project> discover(FileSet& file_set, const eco::Claims& claims, size_t index,
                              const std::optional<std::string>& application_filter, std::string_view scan_origin,
                              const std::optional<std::string>& entrypoint, const deploy::Survey& stated);

class DeclaredBudget;

// One project: `dir` is inventory-relative (empty for the root);
// `entrypoint` the override that applies to it; `budget` the call's cap on
// declared dependencies, when it holds more projects than this one;
// `nested_dirs` the other projects' directories inside it; `stated` what
// its deployment files state.
Project analyze_project(FileSet& file_set, std::string_view dir, const std::optional<std::string>& entrypoint,
                        DeclaredBudget* budget = nullptr, std::vector<std::string> nested_dirs = {},
                        const deploy::Statement* stated = nullptr);

// Whether the caller's entrypoint reaches the project at `dir` when the scan
// started at `origin`: the project there and every one above it.
bool origin_matches(std::string_view origin, std::string_view dir);

// Whether anything besides a pyproject's presence ties the project at `dir`
// to uv: a uv.lock there or above (a workspace's), [tool.uv], dependencies
// in [project], [dependency-groups].
bool tied_to_uv(const FileSet& file_set, std::string_view dir, const PyProject* pyproject);

// The package manager a project's manifests point to, "unknown" included.
std::string infer_package_manager(const PyProject* pyproject, bool has_pyproject_path,
                                  const std::vector<ManifestRef>& manifests, bool has_requirement_files,
                                  bool uv_tied);

}  // namespace tolvane::python
