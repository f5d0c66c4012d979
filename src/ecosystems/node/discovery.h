// Every Node package and workspace of an inventory, with the facts and
// technology signals that assembly turns into applications.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ecosystems/runtime/runtime_pin.h"
#include "fileset/fileset.h"

namespace tolvane::node {

struct RawPackageManager {
    std::string name;
    std::string source;
    std::optional<std::string> version;
    bool from_package_manager_field = false;
};

struct RawTechnologySignal {
    std::string name;
    std::string kind;
    std::vector<std::string> evidence;
};

struct RawLanguageSignals {
    std::vector<std::string> typescript;
    std::vector<std::string> javascript;
    std::optional<std::string> language;
    std::vector<std::string> evidence;
    bool has_typescript = false;
    bool has_javascript = false;
};

struct RawViteSignals {
    std::vector<std::string> config_files;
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

using TextMap = std::map<std::string, std::string>;

struct RawNodePackage {
    std::string dir;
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
    std::vector<RawTechnologySignal> technologies;
};

struct RawNodeWorkspace {
    std::string root;
    std::vector<std::string> sources;
    std::vector<std::string> patterns;
    std::vector<std::string> members;
    std::vector<std::string> unmatched_patterns;
    std::optional<RawPackageManager> package_manager;
};

struct RawNodeParseError {
    std::string path;
    std::string message;
};

struct RawNodeDiscovery {
    std::vector<RawNodePackage> packages;
    std::vector<RawNodeWorkspace> workspaces;
    std::vector<RawNodeParseError> errors;
};

RawNodeDiscovery discover(const FileSet& file_set);

}  // namespace tolvane::node
