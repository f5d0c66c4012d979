#pragma once

#include <vector>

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

// Adds a technology, merging it into the first one of the same name and kind:
// a primary role wins, evidence is joined, sorted and de-duplicated.
void merge_technology(std::vector<Technology>& technologies, Technology technology);

}  // namespace tolvane::assembly
