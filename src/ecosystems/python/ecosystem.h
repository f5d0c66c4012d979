// Python's place in the registry: the files it claims and its units.
#pragma once

#include <span>
#include <vector>

#include "ecosystems/ecosystem.h"
#include "ecosystems/python/project.h"

namespace tolvane::eco::registered {
extern const Ecosystem python;
}

namespace tolvane::python {

extern const std::span<const eco::FileRule> kFiles;

// The uv workspace declared at the root of the set, if any.
std::optional<eco::Declared> root_workspace(FileSet& files);

// The unit of one analysed project, in record words.
eco::Unit project_unit(const Project& project);

// The command that serves `entrypoint` from the application's directory
// `application_dir` (both as records show them): uvicorn for ASGI, gunicorn
// for WSGI, and gunicorn with aiohttp's worker for an aiohttp app, which
// awaits a factory that is a coroutine function itself.
BuildScript server_start(const Entrypoint& entrypoint, const std::string& application_dir,
                         const std::string& module_file, bool coroutine_factory = false);

}  // namespace tolvane::python
