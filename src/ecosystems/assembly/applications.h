#pragma once

#include <vector>

#include "ecosystems/assembly/merge_technology.h"
#include "ecosystems/node/discovery.h"
#include "ecosystems/python/project.h"
#include "model/records.h"

namespace tolvane::assembly {

// The final, ordered list of applications from the Python projects and the
// Node discovery: only applications with a primary technology, ordered by
// directory.
std::vector<Application> applications(const std::vector<python::Project>& projects,
                                      const node::RawNodeDiscovery& node_discovery);

// One application per Python project that is an application, in order.
std::vector<Application> python_applications(const std::vector<python::Project>& projects);

}  // namespace tolvane::assembly
