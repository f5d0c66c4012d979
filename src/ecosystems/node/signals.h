// Technology signals of one package: name -> (kind, evidence texts), and the
// one rule by which a dependency entry becomes evidence.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/node/manifest/package_json.h"

namespace tolvane::node {

struct SignalEntry {
    std::string kind;
    // As added; made sorted and distinct by classify_technologies.
    std::vector<std::string> evidence;
};

using Signals = std::map<std::string, SignalEntry, std::less<>>;

struct RawTechnologySignal {
    std::string name;
    std::string kind;
    std::vector<std::string> evidence;  // sorted, distinct
    bool operator==(const RawTechnologySignal&) const = default;
};

// Package names and Dockerfile instructions compare without ASCII case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The kind of a name is fixed by its first signal.
void add_signal(Signals& signals, std::string_view name, std::string_view kind, std::string evidence);

// One signal per text, in order.
void add_signals(Signals& signals, std::string_view name, std::string_view kind, std::vector<std::string> evidence);

// The signals in name order, each with its evidence sorted and distinct.
std::vector<RawTechnologySignal> classify_technologies(Signals signals);

// "section:Key@value" for the first key equal to `name` ignoring ASCII case,
// searching dependencies, devDependencies, optionalDependencies in turn.
std::optional<std::string> direct_dependency_evidence(const PackageManifest& manifest, std::string_view name);

// The same, in `dependencies` alone.
std::optional<std::string> runtime_dependency_evidence(const PackageManifest& manifest, std::string_view name);

// Whether an evidence text of direct_dependency_evidence names a section a
// package has at run time (`dependencies`, `optionalDependencies`).
bool is_runtime_dependency_evidence(std::string_view evidence);

}  // namespace tolvane::node
