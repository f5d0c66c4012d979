// Which package manager a Node directory uses: the nearest recognised
// "packageManager" field above it, else the nearest directory holding lock
// files. Lock files of several managers side by side give no answer, only
// the candidates.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/node/manifest/package_json.h"

namespace tolvane {
class FileSet;
}

namespace tolvane::node {

struct RawPackageManager {
    std::string name;  // "npm", "pnpm", "yarn" or "bun"
    std::string source;
    std::optional<std::string> version;
    bool from_package_manager_field = false;
    bool operator==(const RawPackageManager&) const = default;
};

struct PackageManagerInference {
    std::optional<RawPackageManager> manager;
    // Empty when nothing was found, the chosen name, or every manager seen
    // (sorted, two or more) when the choice is ambiguous.
    std::vector<std::string> candidates;
};

// Whether the inventory lists a path.
using IsListed = std::function<bool(std::string_view)>;

// `directory` as the file set reports it: the empty text for the root.
PackageManagerInference infer_package_manager(const IsListed& listed, std::string_view directory,
                                              const Manifests& manifests);
PackageManagerInference infer_package_manager(const FileSet& files, std::string_view directory,
                                              const Manifests& manifests);

}  // namespace tolvane::node
