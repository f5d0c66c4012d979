#include "ecosystems/workspace/workspace.h"

namespace tolvane::workspace {

// Workspace discovery is not built yet: the caller's root is scanned as it
// is, and no workspace is reported.
EffectiveRoot discover_upward(const std::string& root, bool, bool) { return {root, ".", "."}; }

AtRoot discover_at_root(const FileSet&, const node::RawNodeDiscovery&, bool, bool) { return {}; }

}  // namespace tolvane::workspace
