// A Procfile's processes: one "name: command" a line, the name made of
// letters, digits, "_" and "-". Other lines (comments among them) say
// nothing; of a name given twice the first counts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/deploy/stated.h"
#include "model/records.h"

namespace tolvane {
class FileSet;
}

namespace tolvane::deploy {

std::vector<Process> parse_procfile(std::string_view text);

// The process of that name, or nothing.
const Process* find_process(const std::vector<Process>& processes, std::string_view name);

// What the Procfile in `dir`, if any, states of an application: its `web`
// process as `start`, every other process appended to `processes` (those
// named there already keep their place). True when it states a start.
bool state_procfile(FileSet& files, std::string_view dir, std::optional<BuildScript>& start,
                    std::vector<BuildScript>& processes);

}  // namespace tolvane::deploy
