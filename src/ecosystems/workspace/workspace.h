// The workspace above the scan root (which decides the directory scanned)
// and the workspace declared at the directory scanned.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ecosystems/node/discovery.h"
#include "fileset/fileset.h"
#include "model/records.h"

namespace tolvane::workspace {

struct EffectiveRoot {
    std::string walk_dir;     // file-system path of the directory to walk
    std::string upload_root;  // walk_dir relative to the caller's root
    std::string scan_origin;  // the caller's root relative to walk_dir
};

EffectiveRoot discover_upward(const std::string& root, bool python_enabled, bool node_enabled);

struct AtRoot {
    std::vector<Diagnostic> diagnostics;
    std::optional<Workspace> workspace;
};

AtRoot discover_at_root(const FileSet& file_set, const node::RawNodeDiscovery& node_discovery, bool python_enabled,
                        bool node_enabled);

}  // namespace tolvane::workspace
