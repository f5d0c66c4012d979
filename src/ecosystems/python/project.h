// One analysed Python project and the deploy targets its framework
// detectors found.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/records.h"

namespace tolvane::python {

struct DeployTarget {
    std::string framework;
    std::string confidence;
    std::vector<Evidence> evidence;
    std::vector<Diagnostic> diagnostics;
    std::optional<Entrypoint> entrypoint;
    std::string entrypoint_file;  // the module file the entrypoint names
    // How it starts when that is not by a server importing the entrypoint:
    // a script run as a file.
    std::optional<BuildScript> start;
};

struct Project {
    std::string dir;
    std::vector<std::string> primaries;
    std::vector<DeployTarget> targets;
    std::vector<EnvVar> env_vars;
    std::vector<VersionPin> version_pins;
    std::optional<std::string> requires_python;
    std::vector<Evidence> evidence;
    std::vector<Diagnostic> diagnostics;
    std::optional<std::string> name;
    std::optional<DependencySet> dependencies;
    // The Procfile's web command as written, when it starts a known server.
    bool is_application = true;
};

}  // namespace tolvane::python
