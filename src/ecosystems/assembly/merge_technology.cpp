#include "ecosystems/assembly/merge_technology.h"

#include <algorithm>

namespace tolvane::assembly {

void merge_technology(std::vector<Technology>& technologies, Technology technology) {
    auto it = std::find_if(technologies.begin(), technologies.end(), [&](const Technology& t) {
        return t.name == technology.name && t.kind == technology.kind;
    });
    if (it == technologies.end()) {
        technologies.push_back(std::move(technology));
        return;
    }
    if (technology.role == "primary") it->role = "primary";
    std::vector<Evidence>& ev = it->evidence;
    for (Evidence& e : technology.evidence) ev.push_back(std::move(e));
    std::stable_sort(ev.begin(), ev.end(), [](const Evidence& a, const Evidence& b) {
        if (a.path != b.path) return a.path < b.path;
        if (a.kind != b.kind) return a.kind < b.kind;
        return a.detail < b.detail;
    });
    // Spans take no part: entries differing only there are one finding.
    ev.erase(std::unique(ev.begin(), ev.end(),
                         [](const Evidence& a, const Evidence& b) {
                             return a.kind == b.kind && a.path == b.path && a.detail == b.detail;
                         }),
             ev.end());
}

}  // namespace tolvane::assembly
