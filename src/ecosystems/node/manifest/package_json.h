// package.json read into the few fields the Node ecosystem uses, each checked
// for its JSON type. Reading never fails as a whole: every problem becomes a
// RawNodeParseError and the field counts as absent.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json.h"

namespace tolvane {
class FileSet;
}

namespace tolvane::node {

struct RawNodeParseError {
    std::string path;
    std::string message;
    bool operator==(const RawNodeParseError&) const = default;
};

// Keys in byte-wise order, each once.
using StringMap = std::map<std::string, std::string, std::less<>>;

struct PackageManifest {
    std::optional<std::string> name;
    std::optional<std::string> package_manager;
    std::optional<std::string> engines_node;
    StringMap dependencies;
    StringMap dev_dependencies;
    StringMap optional_dependencies;
    StringMap scripts;
    std::optional<std::string> main;
    // `exports`, `main`, `module`, `types` or `typings`: an entry for importers.
    bool has_importer_entry = false;
    // Trimmed, sorted byte-wise, distinct.
    std::vector<std::string> workspace_patterns;
    bool declares_workspaces = false;
    bool manifest_valid = false;
};

// Every manifest of one discovery, by package directory (the root is the
// empty text).
using Manifests = std::map<std::string, PackageManifest, std::less<>>;

inline constexpr std::string_view kPackageJsonUnavailable =
    "package.json is unavailable, too large, non-UTF-8, or unreadable";

PackageManifest parse_package_json(std::string_view path, std::string_view text,
                                   std::vector<RawNodeParseError>& errors);

std::optional<std::string> optional_string(const json::Value& object, std::string_view key, std::string_view path,
                                           std::vector<RawNodeParseError>& errors);

StringMap string_map(const json::Value& object, std::string_view key, std::string_view path,
                     std::vector<RawNodeParseError>& errors);

// Reads the package.json at `path` through the file set. Content that cannot
// be had gives the empty, invalid manifest, and an error unless the caller has
// been asked for the file.
PackageManifest read_package_json(FileSet& files, std::string_view path,
                                  std::vector<RawNodeParseError>& errors);

}  // namespace tolvane::node
