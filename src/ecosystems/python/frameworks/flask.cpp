#include "ecosystems/python/frameworks/detection.h"

namespace tolvane::python::flask {

DetectorResult detect(const Context& context) {
    DetectorResult result;
    std::span<const DeclaredDep> deps = DependencyLookup::named(context.dependencies, "flask");
    for (const DeclaredDep& dep : deps) result.evidence.push_back(dependency_evidence(dep));
    if (!deps.empty()) result.primary = "flask";
    // A quoted mention in setup.py is evidence, never a primary by itself.
    for (Evidence& e : context.setup_evidence({"flask"})) result.evidence.push_back(std::move(e));
    return result;
}

}  // namespace tolvane::python::flask
