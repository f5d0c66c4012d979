// Builds the file set of a directory on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fileset/fileset.h"

namespace tolvane {

// `work` pays for ignore-rule matching and is polled for cancellation; the
// set returned charges it too. Matching stops the walk once it is spent.
FileSet walk_fs(const std::string& root, std::optional<uint64_t> max_files, bool follow_symlinks,
                const std::vector<std::string>& extra_ignore_files, std::optional<uint64_t> max_depth, Work& work);
FileSet walk_fs(const std::string& root, std::optional<uint64_t> max_files, bool follow_symlinks,
                const std::vector<std::string>& extra_ignore_files, std::optional<uint64_t> max_depth);

}  // namespace tolvane
