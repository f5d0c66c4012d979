// Technology signals of one package: name -> (kind, evidence texts), and the
// one rule by which a dependency entry becomes evidence.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ecosystems/node/manifest/package_json.h"

namespace tolvane::node {

struct SignalEntry {
    std::string kind;
    std::set<std::string, std::less<>> evidence;
};

using Signals = std::map<std::string, SignalEntry, std::less<>>;

// The kind of a name is fixed by its first signal.
void add_signal(Signals& signals, std::string_view name, std::string_view kind, std::string evidence);

// "section:Key@value" for the first key equal to `name` ignoring ASCII case,
// searching dependencies, devDependencies, optionalDependencies in turn.
std::optional<std::string> direct_dependency_evidence(const PackageManifest& manifest, std::string_view name);

}  // namespace tolvane::node
