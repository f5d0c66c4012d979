#include "ecosystems/assembly/node_applications.h"

namespace tolvane::assembly {

// Node applications are not built yet.
void merge_node_applications(std::vector<Application>&, const node::RawNodePackage&) {}

}  // namespace tolvane::assembly
