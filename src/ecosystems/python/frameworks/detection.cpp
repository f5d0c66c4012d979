#include "ecosystems/python/frameworks/detection.h"

#include <algorithm>

namespace tolvane::python {

std::vector<Evidence> Context::setup_evidence(std::initializer_list<std::string_view> names) const {
    std::vector<Evidence> out;
    if (!setup_py) return out;
    for (const std::string& mention : setup_py->mentions) {
        if (std::find(names.begin(), names.end(), mention) == names.end()) continue;
        out.push_back({"marker-file", setup_py->path, std::nullopt,
                       "setup.py mentions " + mention + " (string scan; not executed)"});
    }
    return out;
}

void Detection::merge(DetectorResult result) {
    if (result.primary) primaries.push_back(std::move(*result.primary));
    for (DeployTarget& t : result.targets) targets.push_back(std::move(t));
    for (Evidence& e : result.evidence) evidence.push_back(std::move(e));
    for (Diagnostic& d : result.diagnostics) diagnostics.push_back(std::move(d));
}

std::span<const DeclaredDep> DependencyLookup::named(const std::vector<DeclaredDep>& dependencies,
                                                     std::string_view name) {
    auto first = std::lower_bound(dependencies.begin(), dependencies.end(), name,
                                  [](const DeclaredDep& d, std::string_view n) { return d.name < n; });
    auto last = std::upper_bound(first, dependencies.end(), name,
                                 [](std::string_view n, const DeclaredDep& d) { return n < d.name; });
    return {dependencies.data() + (first - dependencies.begin()), static_cast<size_t>(last - first)};
}

Evidence dependency_evidence(const DeclaredDep& dep) {
    return {"dependency-declared", dep.source.path, std::nullopt, dep.raw + " in `" + dep.group + "`"};
}

}  // namespace tolvane::python
