// Node packages offered to the application list: a package joins the
// application at its directory (a Python application gains its front end),
// or becomes an application of its own when it carries a meta-framework or
// is a standalone Vite application.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/node/discovery.h"
#include "model/records.h"

namespace tolvane::assembly {

void merge_node_applications(std::vector<Application>& applications, const node::RawNodePackage& package);

// The same, given the application at the package's directory (null when there
// is none), so that a caller merging many packages can find it by index.
void merge_node_package(std::vector<Application>& applications, Application* existing,
                        const node::RawNodePackage& package);

DependencySet node_dependency_set(const node::RawNodePackage& package);

// One Evidence per signal text, in order.
std::vector<Evidence> node_signal_evidence(const std::vector<std::string>& texts, const node::RawNodePackage& package);

// The words of a build command, or nothing when a shell would have to
// interpret it or when it holds no word.
std::optional<std::vector<std::string>> build_argv(std::string_view command);

}  // namespace tolvane::assembly
