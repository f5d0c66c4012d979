// Checks the application a server command names against the source: a
// Procfile's web process, or the import string launch code hands uvicorn.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/python/entrypoint/module_reader.h"
#include "ecosystems/python/entrypoint/procfile.h"
#include "ecosystems/python/entrypoint/resolve.h"

namespace tolvane::python::entrypoint {

// A server command a deployment file states for the web process.
struct StatedServer {
    ServerCommand command;  // its workdir relative to the project directory
    ResolutionKind kind;
    std::string file;  // the file stating it
};

// As a declared entrypoint is validated: the module under the server's
// directory or its src directory, the attribute bound at module level; a
// name the module re-exports (named or by `*`) counts. An attribute that
// does not look like an app (or a factory, when the server calls one) is
// accepted with TL505. `dir` is the project directory; `kind` where the
// command came from, and `named_by` the file that states it, which a
// module not found is reported at.
Validation validate_server_command(ModuleReader& reader, std::string_view dir, const ServerCommand& command,
                                   ResolutionKind kind = ResolutionKind::Procfile, std::string_view named_by = {});

struct LaunchResolution {
    std::optional<Resolution> resolution;
    // Of the launch strings that did not validate; worth reporting only
    // when nothing else finds the app.
    std::vector<Diagnostic> failures;
};

// The first launch string that validates, read from where launch code
// lives: the `__main__.py` of the project directory and of its top-level
// packages, the conventional entry files, then the modules of
// `script_modules` (dotted). Stops when a read waits for the caller.
LaunchResolution resolve_launch_string(ModuleReader& reader, std::string_view dir,
                                       std::span<const std::string> script_modules);

}  // namespace tolvane::python::entrypoint
