#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {
class FileSet;
}

namespace tolvane::runtime {

// One pinned interpreter version: the pin file's inventory path and one
// version word exactly as written.
struct RuntimePin {
    std::string source;
    std::string value;
    bool operator==(const RuntimePin&) const = default;
};

// The Node pins of a package directory (the empty text or "." for the root),
// sorted by source, then value.
std::vector<RuntimePin> node_version_pins(const FileSet& files, std::string_view directory);

}  // namespace tolvane::runtime
