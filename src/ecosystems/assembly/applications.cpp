#include "ecosystems/assembly/applications.h"

#include <algorithm>

#include "ecosystems/assembly/node_applications.h"

namespace tolvane::assembly {

// Python applications are not built yet; Node packages already pass through
// their merge, and the list is kept and ordered as the final answer is.
std::vector<Application> applications(const std::vector<python::Project>&,
                                      const node::RawNodeDiscovery& node_discovery) {
    std::vector<Application> apps;
    for (const node::RawNodePackage& package : node_discovery.packages) merge_node_applications(apps, package);
    std::erase_if(apps, [](const Application& a) {
        return std::none_of(a.technologies.begin(), a.technologies.end(),
                            [](const Technology& t) { return t.role == "primary"; });
    });
    std::stable_sort(apps.begin(), apps.end(),
                     [](const Application& a, const Application& b) { return a.application_dir < b.application_dir; });
    return apps;
}

}  // namespace tolvane::assembly
