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

namespace tolvane::python {

// The Python projects of an inventory, in byte-wise order of their
// directories. `application_filter` is the normalised application_dir of
// the call and `scan_origin` the caller's root (both "" for the root);
// `entrypoint` the caller's override.
std::vector<Project> discover(FileSet& file_set, const std::optional<std::string>& application_filter,
                              std::string_view scan_origin, const std::optional<std::string>& entrypoint);
// The same from the claims of the registry, Python at `index`.
std::vector<Project> discover(FileSet& file_set, const eco::Claims& claims, size_t index,
                              const std::optional<std::string>& application_filter, std::string_view scan_origin,
                              const std::optional<std::string>& entrypoint);

// One project: `dir` is inventory-relative (empty for the root);
// `entrypoint` the override that applies to it.
Project analyze_project(FileSet& file_set, std::string_view dir, const std::optional<std::string>& entrypoint);

// Whether the caller's entrypoint reaches the project at `dir` when the scan
// started at `origin`: the project there and every one above it.
bool origin_matches(std::string_view origin, std::string_view dir);

// The package manager a project's manifests point to, "unknown" included.
std::string infer_package_manager(const PyProject* pyproject, bool has_pyproject_path,
                                  const std::vector<ManifestRef>& manifests, bool has_requirement_files);

}  // namespace tolvane::python
