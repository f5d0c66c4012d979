/*
 * Groups every ecosystem's units by directory and merges each group into at most one application.
 * applications orders units by directory and then by their ecosystem's registry position, picks
 * the first unit that stands alone as the maker, and gathers it, the units after it and any
 * earlier unit whose ecosystem joins any application. join folds those units in one at a time, and
 * a start_decided flag shared across one application's joins makes the first leading unit's start
 * final. finish then runs the bridges, orders every list, rebuilds evidence and raises
 * MultiplePrimaries. A group with no standalone unit, or whose merged application has no primary
 * technology, yields nothing.
 */
#include "ecosystems/assembly/applications.h"

#include <algorithm>
#include <string>

#include "diag/diagnostics.h"
#include "support/path/path.h"

namespace tolvane::assembly {

namespace {

// A unit whose ecosystem pointer is not in the registry, null included, gets the registry's size,
// so it sorts after every registered ecosystem at the same directory.
size_t registry_index(const eco::Unit& unit) {
    std::span<const eco::Ecosystem* const> all = eco::registry();
    return static_cast<size_t>(std::find(all.begin(), all.end(), unit.ecosystem) - all.begin());
}

template <class T>
void append(std::vector<T>& to, std::vector<T> from) {
    // Moves the elements onto the end in their order; `from` is taken by value, so callers pass
    // std::move of the unit's vector.
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// `start_decided`: a unit that leads the application has given its start
// (or none: a Python framework's front end beside it starts a development
// server, not the application), and later units change nothing. Takes
// everything from the unit but its signals, which the bridges read after.
void join(Application& a, eco::Unit& unit, bool& start_decided) {
    // Taken before this unit's technologies merge, so the lead-if-unled, naming and leading rules
    // judge only what earlier units contributed.
    const bool had_primary = has_primary(a);
    const bool leads = std::any_of(unit.technologies.begin(), unit.technologies.end(),
                                   [](const Technology& t) { return t.role == "primary"; });
    // The first name seen is kept, except that a standalone unit replaces it while no primary
    // exists yet, e.g. a joining unit's name gives way to the maker's.
    if (unit.name && (!a.name || (!had_primary && unit.stands_alone))) a.name = std::move(unit.name);
    for (Technology& t : unit.technologies) {
        // Some technologies lead only when nothing else does (Vite).
        if (!had_primary && !leads &&
            std::find(unit.lead_if_unled.begin(), unit.lead_if_unled.end(), t.name) != unit.lead_if_unled.end())
            t.role = "primary";
        // Same name and kind fold into one entry whose role becomes primary if either was.
        merge_technology(a.technologies, std::move(t));
    }
    // The first unit that names an entrypoint keeps it.
    if (!a.entrypoint) a.entrypoint = std::move(unit.entrypoint);
    // True when the unit declared a primary itself, or when its lead-if-unled technology just
    // became the application's first primary.
    const bool leading = leads || (!had_primary && has_primary(a));
    // Example: unit 1 does not lead and gives "npm run dev", so it fills the empty start; unit 2
    // leads and overwrites it, even with none; from then on start_decided blocks unit 3.
    if (!start_decided && (leading || !a.start)) a.start = std::move(unit.start);
    start_decided = start_decided || leading;
    // Processes are kept once per name, the first unit's command winning.
    for (BuildScript& p : unit.processes)
        if (std::none_of(a.processes.begin(), a.processes.end(), [&](const BuildScript& q) { return q.name == p.name; }))
            a.processes.push_back(std::move(p));
    append(a.ports, std::move(unit.ports));
    append(a.dependencies, std::move(unit.dependencies));
    append(a.build_scripts, std::move(unit.build_scripts));
    append(a.env_vars, std::move(unit.env_vars));
    if (unit.runtime && unit.ecosystem) {
        // The generic runtime record copies the version and pins before place_runtime receives the
        // moved runtime, so this order must stay.
        a.runtimes.push_back({std::string(unit.ecosystem->name), unit.runtime->requires_version, unit.runtime->pins});
        if (unit.ecosystem->place_runtime) unit.ecosystem->place_runtime(a, std::move(*unit.runtime));
    }
    // The unit's own diagnostics, then those about the application it joins.
    append(a.diagnostics, std::move(unit.diagnostics));
    append(a.diagnostics, std::move(unit.application_diagnostics));
}

// The rules written once, after every unit has joined.
void finish(Application& a, std::span<const eco::Unit* const> units) {
    // Bridges run first, with the joined units whose signals join left in place, so the sorts
    // below also order what bridges add.
    for (const eco::Bridge& bridge : eco::bridges()) bridge.apply(a, units);
    sort_technologies(a.technologies);
    std::stable_sort(a.dependencies.begin(), a.dependencies.end(), [](const DependencySet& x, const DependencySet& y) {
        if (x.ecosystem != y.ecosystem) return x.ecosystem < y.ecosystem;
        // std::optional orders an empty value before any text, which puts sets without a package
        // manager first.
        return x.package_manager < y.package_manager;  // absent first
    });
    std::stable_sort(a.build_scripts.begin(), a.build_scripts.end(),
                     [](const BuildScript& x, const BuildScript& y) { return x.name < y.name; });
    std::sort(a.ports.begin(), a.ports.end());
    // unique removes only adjacent repeats, so the sort must come first.
    a.ports.erase(std::unique(a.ports.begin(), a.ports.end()), a.ports.end());
    // An application's evidence is all of its technologies' evidence, once each.
    std::vector<Evidence> evidence;
    size_t total = 0;
    for (const Technology& t : a.technologies) total += t.evidence.size();
    evidence.reserve(total);
    for (const Technology& t : a.technologies) evidence.insert(evidence.end(), t.evidence.begin(), t.evidence.end());
    // The same evidence reached through two technologies collapses to one entry here.
    sort_distinct_evidence(evidence);
    a.evidence = std::move(evidence);
    std::vector<std::string> primaries;
    for (const Technology& t : a.technologies)
        if (t.role == "primary") primaries.push_back(t.name);
    // Names come in the order sort_technologies left them, joined with ", ", and the diagnostic's
    // path is the application directory.
    if (primaries.size() >= 2)
        a.diagnostics.push_back(diag::make(diag::Code::MultiplePrimaries, {diag::join(primaries)}, a.application_dir));
    // Last, so the units' diagnostics and the one just added share one order and repeats are
    // dropped.
    diag::sort_and_dedup(a.diagnostics);
}

}  // namespace

std::vector<Application> applications(std::vector<eco::Unit> units) {
    // Indices are sorted rather than units, and the stable sort keeps input order among units with
    // the same directory and rank.
    std::vector<size_t> order(units.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<size_t> rank(units.size());
    // Ranks are found once per unit instead of on every comparison.
    for (size_t i = 0; i < units.size(); ++i) rank[i] = registry_index(units[i]);
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        return units[x].dir != units[y].dir ? units[x].dir < units[y].dir : rank[x] < rank[y];
    });

    std::vector<Application> apps;
    std::vector<eco::Unit*> joined;
    // Each pass takes one run of units sharing a directory; `end` is one past the run and becomes
    // the next start.
    for (size_t i = 0; i < order.size();) {
        const std::string& dir = units[order[i]].dir;
        size_t end = i;
        while (end < order.size() && units[order[end]].dir == dir) ++end;
        std::optional<Application> app;
        joined.clear();
        // The first unit that stands alone makes the application; those
        // after it join, and so do those before it whose ecosystem joins
        // whatever application its directory holds.
        size_t maker = i;
        while (maker < end && !units[order[maker]].stands_alone) ++maker;
        // A run with no standalone unit makes no application, and its units are dropped.
        if (maker < end) {
            app.emplace();
            app->application_dir = record_dir(dir);
            for (size_t k = i; k < end; ++k) {
                eco::Unit& unit = units[order[k]];
                // Example: a run [A, B, C] where B is the maker: B and C always join; A joins only
                // if its ecosystem joins any application, and then it joins first.
                if (k >= maker || (unit.ecosystem && unit.ecosystem->joins_any_application)) joined.push_back(&unit);
            }
        }
        if (app) {
            bool start_decided = false;
            for (eco::Unit* unit : joined) join(*app, *unit, start_decided);
            finish(*app, joined);
            // Only applications holding a primary technology are returned.
            if (has_primary(*app)) apps.push_back(std::move(*app));
        }
        i = end;
    }
    // Stable, so applications with an equal application_dir stay in the order their groups were
    // built.
    std::stable_sort(apps.begin(), apps.end(),
                     [](const Application& a, const Application& b) { return a.application_dir < b.application_dir; });
    return apps;
}

}  // namespace tolvane::assembly
