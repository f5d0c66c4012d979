// Checks the application a Procfile's web process names against the source.
#pragma once

#include <string_view>

#include "ecosystems/python/entrypoint/module_reader.h"
#include "ecosystems/python/entrypoint/procfile.h"
#include "ecosystems/python/entrypoint/resolve.h"

namespace tolvane::python::entrypoint {

// As a declared entrypoint is validated: the module under the server's
// directory or its src directory, the attribute bound at module level; a
// name the module re-exports (named or by `*`) counts. An attribute that
// does not look like an app (or a factory, when the server calls one) is
// accepted with TL505. `dir` is the project directory.
Validation validate_server_command(ModuleReader& reader, std::string_view dir, const ServerCommand& command);

}  // namespace tolvane::python::entrypoint
