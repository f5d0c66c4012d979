// Python's place in the registry: the files it claims and its units.
#pragma once

#include <span>
#include <vector>

#include "ecosystems/ecosystem.h"
#include "ecosystems/python/project.h"

namespace tolvane::eco::registered {
extern const Ecosystem python;
}

namespace tolvane::python {

extern const std::span<const eco::FileRule> kFiles;

// The uv workspace declared at the root of the set, if any.
std::optional<eco::Declared> root_workspace(FileSet& files);

// The unit of one analysed project, in record words.
eco::Unit project_unit(const Project& project);

}  // namespace tolvane::python
