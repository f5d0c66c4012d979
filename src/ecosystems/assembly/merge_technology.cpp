/*
 * Keeps an application's technology list merged and ordered. merge_technology folds an incoming
 * technology into one of the same name and kind, promoting it to primary when the incoming one is,
 * and passes the joined evidence through sort_distinct_evidence; otherwise it appends.
 * sort_technologies and has_primary both read the role text, and sort_distinct_evidence orders
 * evidence by path, kind and detail and drops repeats.
 */
#include "ecosystems/assembly/merge_technology.h"

#include <algorithm>
#include <cstdint>

namespace tolvane::assembly {

void merge_technology(std::vector<Technology>& technologies, Technology technology) {
    // A name found with a different kind stays a separate technology.
    auto it = std::find_if(technologies.begin(), technologies.end(), [&](const Technology& t) {
        return t.name == technology.name && t.kind == technology.kind;
    });
    if (it == technologies.end()) {
        technologies.push_back(std::move(technology));
        return;
    }
    // Roles are only ever raised; on a match the existing entry keeps its confidence and other
    // fields, and only role and evidence change.
    if (technology.role == "primary") it->role = "primary";
    std::vector<Evidence>& ev = it->evidence;
    for (Evidence& e : technology.evidence) ev.push_back(std::move(e));
    sort_distinct_evidence(ev);
}

void sort_technologies(std::vector<Technology>& technologies) {
    std::stable_sort(technologies.begin(), technologies.end(), [](const Technology& a, const Technology& b) {
        // Roles compare as text, so "primary" sorts before "supporting".
        if (a.role != b.role) return a.role < b.role;
        if (a.kind != b.kind) return a.kind < b.kind;
        return a.name < b.name;
    });
}

void sort_distinct_evidence(std::vector<Evidence>& evidence) {
    auto before = [](const Evidence& a, const Evidence& b) {
        if (int c = a.path.compare(b.path)) return c < 0;
        if (int c = a.kind.compare(b.kind)) return c < 0;
        return a.detail < b.detail;
    };
    // Lists run to thousands of source paths, mostly in order already: sort
    // positions rather than records, and only when they are out of order.
    if (!std::is_sorted(evidence.begin(), evidence.end(), before)) {
        // The index sort is stable, so among equal keys the earliest record stays first and is the
        // one unique keeps.
        std::vector<uint32_t> order(evidence.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return before(evidence[a], evidence[b]); });
        std::vector<Evidence> sorted;
        sorted.reserve(evidence.size());
        for (uint32_t i : order) sorted.push_back(std::move(evidence[i]));
        evidence = std::move(sorted);
    }
    // Adjacent records equal in kind, path and detail are one finding; the span is ignored, so the
    // first one's span survives.
    evidence.erase(std::unique(evidence.begin(), evidence.end(),
                               [](const Evidence& a, const Evidence& b) {
                                   return a.kind == b.kind && a.path == b.path && a.detail == b.detail;
                               }),
                   evidence.end());
}

bool has_primary(const Application& application) {
    // True when any technology's role is exactly "primary".
    return std::any_of(application.technologies.begin(), application.technologies.end(),
                       [](const Technology& t) { return t.role == "primary"; });
}

}  // namespace tolvane::assembly
