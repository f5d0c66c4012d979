// What the framework detectors see of a project and what they report.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/python/entrypoint/module_reader.h"
#include "ecosystems/python/entrypoint/procfile.h"
#include "ecosystems/python/entrypoint/resolve.h"
#include "ecosystems/python/entrypoint/server_entrypoint.h"
#include "ecosystems/python/manifest/pyproject.h"
#include "ecosystems/python/project.h"
#include "model/records.h"

namespace tolvane {
class FileSet;
}

namespace tolvane::python {

// A project's setup.py and the framework names quoted in it.
struct SetupPy {
    std::string path;
    std::vector<std::string> mentions;
};

// Built by project analysis; read-only for the detectors.
struct Context {
    std::optional<SetupPy> setup_py;
    FileSet& file_set;
    std::string dir;  // empty for the root; record_dir() where a record names it
    const std::vector<DeclaredDep>& dependencies;  // sorted by (name, source path)
    std::string package_manager;                   // "unknown" included
    const PyProject* pyproject = nullptr;
    std::optional<std::string> entrypoint;
    // The servers the project's deployment files start for its web
    // process, the one that wins first.
    std::vector<entrypoint::StatedServer> stated_servers;
    // Directories of the other projects inside this one's: their modules
    // are never this project's app.
    std::vector<std::string> nested_dirs;

    // The modules `[project.scripts]` points at, dotted.
    std::vector<std::string> script_modules() const;

    // One "marker-file" evidence per setup.py mention among `names`.
    std::vector<Evidence> setup_evidence(std::span<const std::string_view> names) const;
    std::vector<Evidence> setup_evidence(std::initializer_list<std::string_view> names) const {
        return setup_evidence(std::span<const std::string_view>(names.begin(), names.size()));
    }
};

struct DetectorResult {
    std::vector<DeployTarget> targets;
    std::vector<Evidence> evidence;
    std::vector<Diagnostic> diagnostics;
    std::optional<std::string> primary;
};

struct Detection {
    std::vector<std::string> primaries;
    std::vector<DeployTarget> targets;
    std::vector<Evidence> evidence;
    std::vector<Diagnostic> diagnostics;

    void merge(DetectorResult result);
};

struct DependencyLookup {
    // The run of dependencies named exactly `name` in a list sorted by name.
    static std::span<const DeclaredDep> named(const std::vector<DeclaredDep>& dependencies, std::string_view name);
};

Evidence dependency_evidence(const DeclaredDep& dep);

// What a plain install of the project brings in; uv also installs the dev
// group by default, and Poetry's build backend builds the project with its
// main dependencies, whichever installer calls it.
bool on_install_path(const DeclaredDep& dep, const Context& context);

// The Procfile's web process as this framework's entrypoint, when it
// validates; otherwise its diagnostics join `diagnostics`.
std::optional<entrypoint::Resolution> procfile_resolution(const Context& context, entrypoint::ModuleReader& reader,
                                                       std::vector<Diagnostic>& diagnostics);

// The deploy target of a resolved entrypoint of `kind` ("asgi" or "wsgi").
DeployTarget resolved_target(std::string_view framework, std::string_view confidence, std::string_view kind,
                             entrypoint::Resolution resolution);

// The confidence of a resolved target of the framework whose dependency is
// named `name`, by the table FastAPI's targets follow.
std::string_view declared_confidence(const Context& context, std::string_view name,
                                     const entrypoint::Resolution& resolution);

namespace django {
DetectorResult detect(const Context& context);
}
namespace instance_apps {
// FastAPI, Litestar, Starlette, Quart, Sanic, Falcon and aiohttp.
void detect(const Context& context, Detection& detection);
}
namespace flask {
DetectorResult detect(const Context& context);
}
namespace scripts {
// Streamlit and Gradio: a start command and no entrypoint.
void detect(const Context& context, Detection& detection);
}

}  // namespace tolvane::python
