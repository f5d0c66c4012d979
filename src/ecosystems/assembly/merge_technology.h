// The rules by which technologies and their evidence join an application and
// are ordered there, shared by the Python and the Node assembly.
#pragma once

#include <vector>

#include "model/records.h"

namespace tolvane::assembly {

// Merges into the first technology of the same name and kind (a "primary"
// role wins, evidence is joined, ordered and made distinct), or appends.
void merge_technology(std::vector<Technology>& technologies, Technology technology);

// By role, kind and name, keeping the order of equals.
void sort_technologies(std::vector<Technology>& technologies);

// By path, kind and detail; entries differing only in their span are one
// finding and kept once.
void sort_distinct_evidence(std::vector<Evidence>& evidence);

bool has_primary(const Application& application);

}  // namespace tolvane::assembly
