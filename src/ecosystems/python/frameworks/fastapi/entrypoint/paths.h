// Path helpers shared by entrypoint validation and inference.
#pragma once

#include <string>
#include <string_view>

#include "fileset/fileset.h"

namespace tolvane::python::fastapi {

// "b" under "a"; the root is "" or ".". Joining nothing gives the directory
// itself, so a candidate at the project directory never yields "dir//x".
inline std::string join(std::string_view a, std::string_view b) {
    if (b.empty()) return a == "." ? std::string() : std::string(a);
    return join_path(a, b);
}

// The project directory as inventory paths name it: "." is the root.
inline std::string_view inventory_dir(std::string_view dir) { return dir == "." ? std::string_view() : dir; }

inline std::string dots_to_slashes(std::string_view dotted) {
    std::string out(dotted);
    for (char& c : out)
        if (c == '.') c = '/';
    return out;
}

}  // namespace tolvane::python::fastapi
