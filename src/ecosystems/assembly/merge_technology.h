// The one rule by which a technology joins an application's list.
#pragma once

#include <vector>

#include "model/records.h"

namespace tolvane::assembly {

// Merges into the first technology of the same name and kind (a "primary"
// role wins, evidence is joined, ordered and made distinct), or appends.
void merge_technology(std::vector<Technology>& technologies, Technology technology);

}  // namespace tolvane::assembly
