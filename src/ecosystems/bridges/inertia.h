// Inertia joins a Python back end to a Node front end: the Node side's
// Inertia client and the Python side's cross-inertia adapter, both in one
// application, make the cross-inertia integration.
#pragma once

#include <span>

#include "ecosystems/ecosystem.h"

namespace tolvane::eco::bridge {

void inertia(Application& application, std::span<const Unit* const> units);

}  // namespace tolvane::eco::bridge
