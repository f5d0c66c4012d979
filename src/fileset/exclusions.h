// Directories that never hold application sources, left out by the disk walk
// and by caller inventories alike: version-control metadata, and what the
// registered ecosystems exclude (virtual environments, caches, dependency
// folders), by name alone or only beside or around their marker files.
#pragma once

#include <string_view>
#include <vector>

namespace tolvane {

struct DirExclusion {
    bool always = false;
    std::vector<std::string_view> inside;  // left out when one of these is in it
    std::vector<std::string_view> beside;  // left out when one of these is next to it
};

// What excludes a directory of this name (exact, case-sensitive); nothing
// when none does.
const DirExclusion* dir_exclusion(std::string_view name);

}  // namespace tolvane
