/*
 * Adds the cross-inertia technology to an application when one of its units carries an "inertia"
 * signal and its Python dependency sets declare cross-inertia. The evidence is the signal's own,
 * followed by one dependency-declared entry per declaration.
 */
#include "ecosystems/bridges/inertia.h"

#include "ecosystems/assembly/merge_technology.h"

namespace tolvane::eco::bridge {

void inertia(Application& a, std::span<const Unit* const> units) {
    const Signal* client = nullptr;
    // Each later match replaces the earlier, so the last unit's last such signal supplies the
    // evidence.
    for (const Unit* u : units)
        for (const Signal& s : u->signals)
            if (s.name == "inertia") client = &s;
    if (!client) return;
    std::vector<const DeclaredDep*> declarations;
    for (const DependencySet& set : a.dependencies) {
        if (set.ecosystem != "python") continue;
        for (const DeclaredDep& d : set.declared)
            if (d.name == "cross-inertia") declarations.push_back(&d);
    }
    if (declarations.empty()) return;
    std::vector<Evidence> evidence = client->evidence;
    for (const DeclaredDep* d : declarations)
        evidence.push_back(Evidence{"dependency-declared", d->source.path, d->source.span,
                                    d->raw + " in `" + d->group + "`"});
    assembly::merge_technology(a.technologies,
                               Technology{"cross-inertia", "integration", "supporting", "high", std::move(evidence)});
}

}  // namespace tolvane::eco::bridge
