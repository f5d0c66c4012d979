#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/python/project.h"
#include "fileset/fileset.h"

namespace tolvane::python {

// The Python projects of an inventory, in byte-wise order of their
// directories. `application_filter` is the normalised application_dir of
// the call; `entrypoint` the caller's override.
std::vector<Project> discover(const FileSet& file_set, const std::optional<std::string>& application_filter,
                              std::string_view scan_origin, const std::optional<std::string>& entrypoint);

}  // namespace tolvane::python
