// Node's place in the registry: the files it claims and its units.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/ecosystem.h"
#include "ecosystems/node/discovery.h"

namespace tolvane::eco::registered {
extern const Ecosystem node;
}

namespace tolvane::node {

extern const std::span<const eco::FileRule> kFiles;

// The unit of one package, in record words.
eco::Unit package_unit(RawNodePackage package);

// The workspace a discovery declares at the scan root, if any.
std::optional<eco::Declared> root_workspace(const RawNodeDiscovery& discovery);

// One Evidence per signal text, in order.
std::vector<Evidence> signal_evidence(std::vector<std::string> texts, const RawNodePackage& package);

DependencySet dependency_set(const RawNodePackage& package);

}  // namespace tolvane::node
