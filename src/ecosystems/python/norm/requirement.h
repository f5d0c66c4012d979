// Requirement texts taken apart: the one road by which every Python
// dependency, from whichever manifest, becomes a DeclaredDep.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace tolvane::python {

// Runs of "-", "." and "_" become one "-", ASCII letters are lower-cased,
// leading and trailing separators vanish.
std::string normalize_name(std::string_view text);

struct SplitRequirement {
    std::string name;  // normalised
    std::vector<std::string> extras;
    std::string rest;
};

// Nothing when the text is not a named requirement (an option, a path, a URL,
// a name with characters outside the distribution-name alphabet).
std::optional<SplitRequirement> split_requirement(std::string_view text);

std::optional<DeclaredDep> declared(std::string_view requirement, std::string_view group, std::string_view path);

}  // namespace tolvane::python
