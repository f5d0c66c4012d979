// A Procfile's processes: one "name: command" a line, the name made of
// letters, digits, "_" and "-". Other lines (comments among them) say
// nothing; of a name given twice the first counts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/deploy/stated.h"

namespace tolvane::deploy {

std::vector<Process> parse_procfile(std::string_view text);

// The process of that name, or nothing.
const Process* find_process(const std::vector<Process>& processes, std::string_view name);

}  // namespace tolvane::deploy
