// Interpreter version pins: for each of an ecosystem's pin rules, the
// nearest such file at or above a directory, as written.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/ecosystem.h"
#include "model/records.h"

namespace tolvane {
class FileSet;
}

namespace tolvane::runtime {

// The pins the Pin rules of `rules` give a directory: each plain pin file
// nearest to it, and the nearest file of tool lines (".tool-versions") that
// names one of the rules' tools. Ascending by source, then value.
std::vector<VersionPin> version_pins(FileSet& file_set, std::string_view directory,
                                     std::span<const eco::FileRule> rules);
std::vector<VersionPin> nearest_plain_file(FileSet& file_set, std::string_view directory,
                                           std::string_view file_name);
std::vector<VersionPin> nearest_tool_versions(FileSet& file_set, std::string_view directory,
                                              std::string_view file_name,
                                              const std::vector<std::string_view>& tool_names);
// Every white-space separated word of every line, up to the line's "#".
std::vector<std::string> version_values(std::string_view text);
// Ascending by source, then value; equal pins once.
void sort_pins(std::vector<VersionPin>& pins);

}  // namespace tolvane::runtime
