// Every Node package and workspace of an inventory, with the facts and
// technology signals that assembly turns into applications.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ecosystems/node/manifest/package_json.h"
#include "ecosystems/node/package_manager.h"
#include "ecosystems/node/signals.h"
#include "ecosystems/runtime/runtime_pin.h"
#include "fileset/fileset.h"

namespace tolvane::node {

struct RawLanguageSignals {
    std::vector<std::string> typescript;  // sorted, distinct
    std::vector<std::string> javascript;  // sorted, distinct
    std::optional<std::string> language;  // "typescript", else "javascript", else none
    std::vector<std::string> evidence;    // at most 32, TypeScript first, then sorted
    bool has_typescript = false;
    bool has_javascript = false;
};

// A `vite` dependency a workspace member with its own Vite config takes from
// the workspace root's package.json, where workspaces commonly hoist their
// build tools.
struct InheritedDependency {
    std::string evidence;  // the root's dependency entry and kWorkspaceRootSuffix
    std::string manifest_path;
};

inline constexpr std::string_view kWorkspaceRootSuffix = " (workspace root)";

struct RawViteSignals {
    std::vector<std::string> config_files;
    std::optional<InheritedDependency> inherited;  // set only when the package declares no vite itself
    bool has_dependency = false;
    bool has_index_html = false;
    bool standalone = false;
};

struct RawInertiaSignals {
    std::vector<std::string> packages;
    std::vector<std::string> adapters;
    bool has_vite_plugin = false;
    bool present = false;
};

using TextMap = StringMap;

struct RawNodePackage {
    std::string dir;  // "." for the scan root
    std::string manifest_path;
    bool manifest_valid = false;
    std::optional<std::string> name;
    std::optional<std::string> engines_node;
    TextMap dependencies;
    TextMap dev_dependencies;
    TextMap optional_dependencies;
    TextMap scripts;
    bool declares_workspaces = false;
    std::vector<std::string> workspace_patterns;
    std::optional<RawPackageManager> package_manager;
    std::vector<std::string> package_manager_candidates;
    std::vector<runtime::RuntimePin> version_pins;
    std::vector<std::string> config_files;
    std::optional<std::string> index_html;
    RawLanguageSignals language;
    RawViteSignals vite;
    RawInertiaSignals inertia;
    std::vector<RawTechnologySignal> technologies;  // by name
};

struct RawNodeWorkspace {
    std::string root;  // "." for the scan root
    std::vector<std::string> sources;
    std::vector<std::string> patterns;
    // Package directories as the file set reports them: the root package is
    // the empty text here.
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

RawNodeParseError raw_error(std::string path, std::string message);

}  // namespace tolvane::node
