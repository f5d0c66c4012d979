// Directories that never hold application sources, left out by the disk walk
// and by caller inventories alike.
#pragma once

#include <array>
#include <string_view>

namespace tolvane {

// Version-control metadata, virtual environments, caches, dependency folders
// and egg metadata: excluded by name alone (exact, case-sensitive).
bool always_excluded_dir(std::string_view name);

// "env", "build" and "dist" are excluded only when they hold one of
// kEnvMarkers, the signs of a virtual environment or a built package.
bool marker_excluded_dir(std::string_view name);
inline constexpr std::array<std::string_view, 3> kEnvMarkers = {"pyvenv.cfg", "bin/activate", "PKG-INFO"};

// A name some file system takes for ".git": any case, the 8.3 short name
// "git~1", trailing dots and spaces or an NTFS stream suffix, and the code
// points HFS+ ignores. git refuses to check such a path out.
bool is_git_dir_alias(std::string_view name);

}  // namespace tolvane
