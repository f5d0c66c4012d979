// Every Node package and workspace of an inventory, with the facts and
// technology signals that assembly turns into applications.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ecosystems/node/deployable.h"
#include "ecosystems/node/frameworks/frameworks.h"
#include "ecosystems/node/manifest/package_json.h"
#include "ecosystems/node/package_manager.h"
#include "ecosystems/node/signals.h"
#include "fileset/fileset.h"

namespace tolvane::deploy {
struct Survey;
}
namespace tolvane::eco {
class Claims;
}

namespace tolvane::node {

// The sources themselves are the evidence of the "typescript" and
// "javascript" technologies.
struct RawLanguageSignals {
    std::optional<std::string> language;  // "typescript", else "javascript", else none
    bool has_typescript = false;
    bool has_javascript = false;
};

using TextMap = StringMap;

struct RawNodePackage {
    std::string dir;  // "" for the scan root
    std::string manifest_path;
    bool manifest_valid = false;
    std::optional<std::string> name;
    std::optional<std::string> engines_node;  // its own, else the nearest workspace root's
    TextMap dependencies;
    TextMap dev_dependencies;
    TextMap optional_dependencies;
    TextMap scripts;
    bool declares_workspaces = false;
    std::vector<std::string> workspace_patterns;
    std::optional<RawPackageManager> package_manager;
    std::vector<std::string> package_manager_candidates;
    std::vector<VersionPin> version_pins;
    std::vector<std::string> config_files;
    std::optional<std::string> index_html;
    RawLanguageSignals language;
    RawViteSignals vite;
    RawInertiaSignals inertia;
    std::vector<RawTechnologySignal> technologies;  // by name
    Deployable deployable;
};

struct RawNodeWorkspace {
    std::string root;  // "" for the scan root
    std::vector<std::string> sources;
    std::vector<std::string> patterns;
    std::vector<std::string> members;
    std::vector<std::string> unmatched_patterns;
    std::optional<RawPackageManager> package_manager;
    bool root_has_manifest = false;
};

struct RawNodeDiscovery {
    std::vector<RawNodePackage> packages;      // by dir
    std::vector<RawNodeWorkspace> workspaces;  // by root
    std::vector<RawNodeParseError> errors;     // by path, then message; distinct
};

inline constexpr std::string_view kPnpmWorkspaceUnavailable =
    "pnpm-workspace.yaml is unavailable, too large, non-UTF-8, or unreadable";

RawNodeDiscovery discover(FileSet& file_set);
// The same from the claims of the registry, Node at `index`.
// `stated`: what the deployment files state, by directory.
RawNodeDiscovery discover(FileSet& file_set, const eco::Claims& claims, size_t index, const deploy::Survey& stated);

RawNodeParseError raw_error(std::string path, std::string message);

}  // namespace tolvane::node
