// Module names as paths, for entrypoint validation and inference.
#pragma once

#include <string>
#include <string_view>

#include "support/path/path.h"

namespace tolvane::python::entrypoint {

inline std::string dots_to_slashes(std::string_view dotted) {
    std::string out(dotted);
    for (char& c : out)
        if (c == '.') c = '/';
    return out;
}

}  // namespace tolvane::python::entrypoint
