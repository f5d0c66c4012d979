/*
 * Folds one Node package into the scan's applications. merge_node_applications finds the
 * application at the package's directory and merge_node_package creates one only for a deployable
 * application, then sets the Node runtime facts and name, maps each signal to a technology with
 * its role, adds the cross-inertia bridge, the dependency set and the build script, and re-sorts
 * and rebuilds evidence the way the assembly's finish does. node_signal_evidence turns signal
 * texts into evidence records, classified by prefix.
 */
#include "ecosystems/assembly/node_applications.h"

#include <algorithm>

#include "diag/diagnostics.h"
#include "ecosystems/assembly/merge_technology.h"
#include "support/path/path.h"
#include "support/text/white_space.h"

namespace tolvane::assembly {

namespace {

std::optional<std::string> manager_name(const node::RawNodePackage& p) {
    if (!p.package_manager) return std::nullopt;
    return p.package_manager->name;
}

std::optional<std::string> manager_version(const node::RawNodePackage& p) {
    if (!p.package_manager) return std::nullopt;
    return p.package_manager->version;
}

// The application's evidence is all of its technologies' evidence, once each.
void rebuild_evidence(Application& a) {
    std::vector<Evidence> all;
    for (const Technology& t : a.technologies) all.insert(all.end(), t.evidence.begin(), t.evidence.end());
    sort_distinct_evidence(all);
    a.evidence = std::move(all);
}

void bridge_inertia(Application& a, const node::RawNodePackage& package) {
    // The bridge needs both the package's inertia signal and a Python dependency set declaring
    // cross-inertia.
    if (!package.inertia.present) return;
    std::vector<const DeclaredDep*> declarations;
    for (const DependencySet& set : a.dependencies) {
        if (set.ecosystem != "python") continue;
        for (const DeclaredDep& d : set.declared)
            if (d.name == "cross-inertia") declarations.push_back(&d);
    }
    if (declarations.empty()) return;
    std::vector<Evidence> evidence;
    // Evidence is the first inertia signal's evidence, then one entry per Python declaration, e.g.
    // "cross-inertia>=1 in `dependencies`".
    for (const node::RawTechnologySignal& s : package.technologies)
        if (s.name == "inertia") {
            evidence = node_signal_evidence(s.evidence, package);
            break;
        }
    for (const DeclaredDep* d : declarations)
        evidence.push_back(Evidence{"dependency-declared", d->source.path, d->source.span,
                                    d->raw + " in `" + d->group + "`"});
    // Merged, so a second package at the same application adds evidence to one cross-inertia entry
    // instead of a second one.
    merge_technology(a.technologies,
                     Technology{"cross-inertia", "integration", "supporting", "high", std::move(evidence)});
}

}  // namespace

std::vector<Evidence> node_signal_evidence(const std::vector<std::string>& texts, const node::RawNodePackage& package) {
    std::vector<Evidence> out;
    out.reserve(texts.size());
    for (const std::string& t : texts) {
        Evidence e;
        e.detail = t;
        // Both prefixes are seven characters, so "config:vite.config.ts" gives the path
        // vite.config.ts.
        if (t.starts_with("config:") || t.starts_with("marker:")) {
            e.kind = "marker-file";
            e.path = t.substr(7);
        } else if (package.vite.inherited && t == package.vite.inherited->evidence) {
            e.kind = "dependency-declared";
            e.path = package.vite.inherited->manifest_path;
        } else if (t.starts_with("script:")) {
            e.kind = "build-script";
            e.path = package.manifest_path;
        } else if (t.find("Dependencies:") != std::string::npos || t.starts_with("dependencies:") ||
                   t.starts_with("dependency:")) {
            e.kind = "dependency-declared";
            e.path = package.manifest_path;
        } else if (t.find_first_of("/.") != std::string::npos) {
            e.kind = "marker-file";
            e.path = t;
        } else {
            e.kind = "marker-file";
            e.path = package.manifest_path;
        }
        out.push_back(std::move(e));
    }
    return out;
}

DependencySet node_dependency_set(const node::RawNodePackage& package) {
    DependencySet set;
    set.ecosystem = "node";
    set.package_manager = manager_name(package);
    set.package_manager_version = manager_version(package);
    set.manifests.push_back(ManifestRef{package.manifest_path, "package-json"});
    const std::pair<std::string_view, const node::TextMap*> sections[] = {
        {"dependencies", &package.dependencies},
        {"devDependencies", &package.dev_dependencies},
        {"optionalDependencies", &package.optional_dependencies},
    };
    for (const auto& [group, map] : sections)
        for (const auto& [name, specifier] : *map) {
            DeclaredDep d;
            d.name = name;
            // react with "^18.2.0" is recorded as react@^18.2.0.
            d.raw = name + "@" + specifier;
            d.specifier = specifier;
            d.group = std::string(group);
            d.source = SourceRef{package.manifest_path, std::nullopt};
            set.declared.push_back(std::move(d));
        }
    // Groups compare as text: dependencies, devDependencies, optionalDependencies; names are
    // ordered within each group.
    std::stable_sort(set.declared.begin(), set.declared.end(), [](const DeclaredDep& a, const DeclaredDep& b) {
        return a.group != b.group ? a.group < b.group : a.name < b.name;
    });
    return set;
}

// The same rule as command_argv: no words when a shell would have to interpret the text or none
// are found.
std::optional<std::vector<std::string>> build_argv(std::string_view command) {
    if (command.find_first_of(std::string_view("|&;<>()$`\\\n\r\"'")) != std::string_view::npos) return std::nullopt;
    std::vector<std::string> words;
    for (std::string_view w : text::split_white_space(command)) words.emplace_back(w);
    if (words.empty()) return std::nullopt;
    return words;
}

void merge_node_applications(std::vector<Application>& applications, const node::RawNodePackage& package) {
    // The first application whose directory equals the package's recorded directory, or none.
    auto found = std::find_if(applications.begin(), applications.end(),
                              [&](const Application& a) { return a.application_dir == record_dir(package.dir); });
    merge_node_package(applications, found == applications.end() ? nullptr : &*found, package);
}

void merge_node_package(std::vector<Application>& applications, Application* existing,
                        const node::RawNodePackage& package) {
    // A library's framework is what it is built with, not what runs it.
    const bool has_framework =
        !package.deployable.library &&
        std::any_of(package.technologies.begin(), package.technologies.end(),
                    [](const node::RawTechnologySignal& s) { return s.kind == "framework"; });
    // A package that is not a deployable application and has no application to join changes
    // nothing.
    if (!existing) {
        if (!package.deployable.application) return;
        Application fresh;
        fresh.application_dir = record_dir(package.dir);
        fresh.name = package.name;
        applications.push_back(std::move(fresh));
        existing = &applications.back();
    }
    Application& a = *existing;

    NodeInfo info;
    // Replaced whole on every call, so the last package merged at a directory decides the Node
    // runtime facts.
    info.requires_node = package.engines_node;
    for (const runtime::RuntimePin& pin : package.version_pins) info.version_pins.push_back({pin.source, pin.value});
    a.node = std::move(info);

    const bool had_primary = has_primary(a);
    // The same naming rule as join: a deployable package replaces the name only while there is no
    // primary.
    if (package.name && (!a.name || (!had_primary && package.deployable.application))) a.name = package.name;

    // A server leads only when no web framework does, and Vite only when
    // nothing else does.
    const bool led = had_primary || has_framework;
    const std::vector<std::string_view> servers =
        package.deployable.server && !led ? node::leading_servers(package.technologies) : std::vector<std::string_view>{};
    for (const node::RawTechnologySignal& s : package.technologies) {
        // Inertia is left to bridge_inertia, which records it only beside a Python declaration.
        if (s.name == "inertia") continue;
        Technology t;
        t.name = s.name == "solid-js" ? "solid" : s.name;
        t.kind = s.kind == "ui" ? "ui-framework" : s.kind;
        // Example: with framework next and server express, next leads and express stays
        // supporting; a standalone Vite leads only when nothing else leads, no framework is found
        // and no server was chosen.
        bool primary = (s.kind == "framework" && has_framework) ||
                       std::find(servers.begin(), servers.end(), s.name) != servers.end() ||
                       (s.name == "vite" && package.vite.standalone && !led && servers.empty());
        t.role = primary ? "primary" : "supporting";
        t.confidence = "high";
        t.evidence = node_signal_evidence(s.evidence, package);
        merge_technology(a.technologies, std::move(t));
    }

    // Reads the dependency sets gathered so far; this package's own set is added after, which
    // changes nothing because only Python sets are read.
    bridge_inertia(a, package);

    a.dependencies.push_back(node_dependency_set(package));

    // Only the script named "build" becomes a build script.
    if (auto build = package.scripts.find("build"); build != package.scripts.end()) {
        BuildScript script;
        script.name = "build";
        script.command = build->second;
        script.package_manager = manager_name(package);
        script.package_manager_version = manager_version(package);
        script.argv = build_argv(script.command);
        script.source = SourceRef{package.manifest_path, std::nullopt};
        a.build_scripts.push_back(std::move(script));
    }

    // Raised when two or more package managers are candidates, naming them joined with ", ".
    if (package.package_manager_candidates.size() >= 2)
        a.diagnostics.push_back(diag::make(diag::Code::AmbiguousNodePackageManager,
                                           {diag::join(package.package_manager_candidates)}, record_dir(package.dir)));

    sort_technologies(a.technologies);
    // The same orders finish uses, so Node-merged and assembled applications look alike.
    std::stable_sort(a.dependencies.begin(), a.dependencies.end(), [](const DependencySet& x, const DependencySet& y) {
        if (x.ecosystem != y.ecosystem) return x.ecosystem < y.ecosystem;
        return x.package_manager < y.package_manager;  // absent first
    });
    std::stable_sort(a.build_scripts.begin(), a.build_scripts.end(),
                     [](const BuildScript& x, const BuildScript& y) { return x.name < y.name; });

    // Rebuilt after every merge above, so it reflects the final technologies.
    rebuild_evidence(a);

    std::vector<std::string> primaries;
    for (const Technology& t : a.technologies)
        if (t.role == "primary") primaries.push_back(t.name);
    if (primaries.size() >= 2)
        a.diagnostics.push_back(diag::make(diag::Code::MultiplePrimaries, {diag::join(primaries)}, a.application_dir));
    // Repeated calls can add the same MultiplePrimaries again; equal code, message, path and span
    // start make it drop to one.
    diag::sort_and_dedup(a.diagnostics);
}

}  // namespace tolvane::assembly
