// What an assembled application needs to run: its interpreters and the
// command that starts it. Filled once every unit has joined its application.
#pragma once

#include <vector>

#include "ecosystems/node/discovery.h"
#include "ecosystems/python/project.h"
#include "model/records.h"

namespace tolvane::assembly {

// Fills `runtimes` from the `python` and `node` facts, and `start`: for an
// application of a Python framework, the Procfile's web command when it named
// the entrypoint, else the server command the entrypoint implies; for any
// other, the Node package's start script.
void add_runtime_facts(std::vector<Application>& applications, const std::vector<python::Project>& projects,
                       const node::RawNodeDiscovery& node_discovery);

// The command that serves `entrypoint` from the application's directory
// `application_dir` (both as records show them): uvicorn for ASGI, gunicorn
// for WSGI.
BuildScript server_start(const Entrypoint& entrypoint, const std::string& application_dir,
                         const std::string& module_file);

}  // namespace tolvane::assembly
