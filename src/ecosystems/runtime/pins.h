// Interpreter version pins: the nearest .python-version, .node-version,
// .nvmrc and .tool-versions at or above a directory, and a Python
// application's own runtime.txt, as written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/runtime/runtime_pin.h"

namespace tolvane {
class FileSet;
}

namespace tolvane::runtime {

// How a runtime.txt value names a Python version: "python-3.12.1".
inline constexpr std::string_view kRuntimeTxtPython = "python-";

std::vector<RuntimePin> python_version_pins(FileSet& file_set, std::string_view directory);
std::vector<RuntimePin> node_version_pins(FileSet& file_set, std::string_view directory);
std::vector<RuntimePin> nearest_plain_file(FileSet& file_set, std::string_view directory,
                                           std::string_view file_name);
std::vector<RuntimePin> nearest_tool_versions(FileSet& file_set, std::string_view directory,
                                              const std::vector<std::string_view>& tool_names);
// Every white-space separated word of every line, up to the line's "#".
std::vector<std::string> version_values(std::string_view text);
// Ascending by source, then value; equal pins once.
void sort_pins(std::vector<RuntimePin>& pins);

}  // namespace tolvane::runtime
