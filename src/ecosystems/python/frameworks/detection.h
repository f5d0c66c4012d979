// What the framework detectors see of a project and what they report.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
    const FileSet& file_set;
    std::string dir;          // empty for the root
    std::string display_dir;  // "." for the root
    const std::vector<DeclaredDep>& dependencies;  // sorted by (name, source path)
    std::string package_manager;                   // "unknown" included
    const PyProject* pyproject = nullptr;
    std::optional<std::string> entrypoint;

    // One "marker-file" evidence per setup.py mention among `names`.
    std::vector<Evidence> setup_evidence(std::initializer_list<std::string_view> names) const;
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

namespace django {
DetectorResult detect(const Context& context);
}
namespace fastapi {
DetectorResult detect(const Context& context);
}
namespace flask {
DetectorResult detect(const Context& context);
}

}  // namespace tolvane::python
