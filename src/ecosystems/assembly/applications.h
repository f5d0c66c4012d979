#pragma once

#include <vector>

#include "ecosystems/node/discovery.h"
#include "ecosystems/python/project.h"
#include "model/records.h"

namespace tolvane::assembly {

// The final, ordered list of applications from the Python projects and the
// Node discovery.
std::vector<Application> applications(const std::vector<python::Project>& projects,
                                      const node::RawNodeDiscovery& node_discovery);

}  // namespace tolvane::assembly
