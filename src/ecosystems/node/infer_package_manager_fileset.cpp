// Kept apart so that code using only the predicate form does not pull in the
// file set.
#include "ecosystems/node/package_manager.h"
#include "fileset/fileset.h"

namespace tolvane::node {

PackageManagerInference infer_package_manager(const FileSet& files, std::string_view directory,
                                              const Manifests& manifests) {
    return infer_package_manager([&](std::string_view p) { return files.contains(p); }, directory, manifests);
}

}  // namespace tolvane::node
