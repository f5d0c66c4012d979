// The applications of a scan from every ecosystem's units: the units at one
// directory merge in registry order into one application.
#pragma once

#include <vector>

#include "ecosystems/assembly/merge_technology.h"
#include "ecosystems/ecosystem.h"
#include "model/records.h"

namespace tolvane::assembly {

// Only applications with a primary technology, ordered by directory. The
// first unit at a directory that stands alone makes the application there;
// later ones join it.
std::vector<Application> applications(std::vector<eco::Unit> units);

}  // namespace tolvane::assembly
