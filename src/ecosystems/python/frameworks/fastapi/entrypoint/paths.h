// Path helpers shared by entrypoint validation and inference.
#pragma once

#include <string>
#include <string_view>

#include "support/path/path.h"

namespace tolvane::python::fastapi {

// The project directory as inventory paths name it: "." is the root.
inline std::string_view inventory_dir(std::string_view dir) { return dir == "." ? std::string_view() : dir; }

// "b" under "a", where "a" may be the root spelt ".".
inline std::string join(std::string_view a, std::string_view b) { return join_path(inventory_dir(a), b); }

inline std::string dots_to_slashes(std::string_view dotted) {
    std::string out(dotted);
    for (char& c : out)
        if (c == '.') c = '/';
    return out;
}

}  // namespace tolvane::python::fastapi
