#pragma once

#include <string>

namespace tolvane::runtime {

// One pinned interpreter version: the pin file's inventory path and one
// version word exactly as written.
struct RuntimePin {
    std::string source;
    std::string value;
    bool operator==(const RuntimePin&) const = default;
};

}  // namespace tolvane::runtime
