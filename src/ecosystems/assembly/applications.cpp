#include "ecosystems/assembly/applications.h"

#include "ecosystems/assembly/node_applications.h"

namespace tolvane::assembly {

// Python applications are not built yet; Node packages already pass through
// their merge.
std::vector<Application> applications(const std::vector<python::Project>&,
                                      const node::RawNodeDiscovery& node_discovery) {
    std::vector<Application> apps;
    for (const node::RawNodePackage& package : node_discovery.packages) merge_node_applications(apps, package);
    return apps;
}

}  // namespace tolvane::assembly
