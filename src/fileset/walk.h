// Builds the file set of a directory on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fileset/fileset.h"

namespace tolvane {

FileSet walk_fs(const std::string& root, std::optional<uint64_t> max_files, bool follow_symlinks,
                const std::vector<std::string>& extra_ignore_files, std::optional<uint64_t> max_depth);

}  // namespace tolvane
