#pragma once

#include <vector>

#include "ecosystems/node/discovery.h"
#include "model/records.h"

namespace tolvane::assembly {

// Joins one Node package to the application at its directory, or makes it an
// application of its own when it carries a framework.
void merge_node_applications(std::vector<Application>& applications, const node::RawNodePackage& package);

}  // namespace tolvane::assembly
