#include "ecosystems/node/discovery.h"

namespace tolvane::node {

// Node discovery is not built yet: no packages, no workspaces, no errors.
RawNodeDiscovery discover(const FileSet&) { return {}; }

}  // namespace tolvane::node
