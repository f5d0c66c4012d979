#include "ecosystems/assembly/node_applications.h"

#include <algorithm>

#include "diag/diagnostics.h"
#include "ecosystems/assembly/merge_technology.h"
#include "support/text/white_space.h"

namespace tolvane::assembly {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool has_primary(const Application& a) {
    return std::any_of(a.technologies.begin(), a.technologies.end(),
                       [](const Technology& t) { return t.role == "primary"; });
}

std::optional<std::string> manager_name(const node::RawNodePackage& p) {
    if (!p.package_manager) return std::nullopt;
    return p.package_manager->name;
}

std::optional<std::string> manager_version(const node::RawNodePackage& p) {
    if (!p.package_manager) return std::nullopt;
    return p.package_manager->version;
}

bool evidence_less(const Evidence& a, const Evidence& b) {
    if (a.path != b.path) return a.path < b.path;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.detail < b.detail;
}

bool evidence_same(const Evidence& a, const Evidence& b) {
    return a.kind == b.kind && a.path == b.path && a.detail == b.detail;
}

// The application's evidence is all of its technologies' evidence, once each.
void rebuild_evidence(Application& a) {
    std::vector<Evidence> all;
    for (const Technology& t : a.technologies) all.insert(all.end(), t.evidence.begin(), t.evidence.end());
    std::stable_sort(all.begin(), all.end(), evidence_less);
    all.erase(std::unique(all.begin(), all.end(), evidence_same), all.end());
    a.evidence = std::move(all);
}

void bridge_inertia(Application& a, const node::RawNodePackage& package) {
    if (!package.inertia.present) return;
    std::vector<const DeclaredDep*> declarations;
    for (const DependencySet& set : a.dependencies) {
        if (set.ecosystem != "python") continue;
        for (const DeclaredDep& d : set.declared)
            if (d.name == "cross-inertia") declarations.push_back(&d);
    }
    if (declarations.empty()) return;
    std::vector<Evidence> evidence;
    for (const node::RawTechnologySignal& s : package.technologies)
        if (s.name == "inertia") {
            evidence = node_signal_evidence(s.evidence, package);
            break;
        }
    for (const DeclaredDep* d : declarations)
        evidence.push_back(Evidence{"dependency-declared", d->source.path, d->source.span,
                                    d->raw + " in `" + d->group + "`"});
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
        if (starts_with(t, "config:") || starts_with(t, "marker:")) {
            e.kind = "marker-file";
            e.path = t.substr(7);
        } else if (starts_with(t, "script:")) {
            e.kind = "build-script";
            e.path = package.manifest_path;
        } else if (t.find("Dependencies:") != std::string::npos || starts_with(t, "dependencies:") ||
                   starts_with(t, "dependency:")) {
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
            d.raw = name + "@" + specifier;
            d.specifier = specifier;
            d.group = std::string(group);
            d.source = SourceRef{package.manifest_path, std::nullopt};
            set.declared.push_back(std::move(d));
        }
    std::stable_sort(set.declared.begin(), set.declared.end(), [](const DeclaredDep& a, const DeclaredDep& b) {
        return a.group != b.group ? a.group < b.group : a.name < b.name;
    });
    return set;
}

std::optional<std::vector<std::string>> build_argv(std::string_view command) {
    if (command.find_first_of(std::string_view("|&;<>()$`\\\n\r\"'")) != std::string_view::npos) return std::nullopt;
    std::vector<std::string> words;
    for (std::string_view w : text::split_white_space(command)) words.emplace_back(w);
    if (words.empty()) return std::nullopt;
    return words;
}

void merge_node_applications(std::vector<Application>& applications, const node::RawNodePackage& package) {
    auto found = std::find_if(applications.begin(), applications.end(),
                              [&](const Application& a) { return a.application_dir == package.dir; });
    merge_node_package(applications, found == applications.end() ? nullptr : &*found, package);
}

void merge_node_package(std::vector<Application>& applications, Application* existing,
                        const node::RawNodePackage& package) {
    const bool has_framework =
        std::any_of(package.technologies.begin(), package.technologies.end(),
                    [](const node::RawTechnologySignal& s) { return s.kind == "framework"; });
    if (!existing) {
        if (!has_framework && !package.vite.standalone) return;
        Application fresh;
        fresh.application_dir = package.dir;
        fresh.name = package.name;
        applications.push_back(std::move(fresh));
        existing = &applications.back();
    }
    Application& a = *existing;

    NodeInfo info;
    info.requires_node = package.engines_node;
    for (const runtime::RuntimePin& pin : package.version_pins) info.version_pins.push_back({pin.source, pin.value});
    a.node = std::move(info);

    const bool had_primary = has_primary(a);
    if (package.name && (!a.name || (!had_primary && (has_framework || package.vite.standalone))))
        a.name = package.name;

    // Vite leads only when nothing else does.
    const bool led = had_primary || has_framework;
    for (const node::RawTechnologySignal& s : package.technologies) {
        if (s.name == "inertia") continue;
        Technology t;
        t.name = s.name == "solid-js" ? "solid" : s.name;
        t.kind = s.kind == "ui" ? "ui-framework" : s.kind;
        bool primary = s.kind == "framework" || (s.name == "vite" && package.vite.standalone && !led);
        t.role = primary ? "primary" : "supporting";
        t.confidence = "high";
        t.evidence = node_signal_evidence(s.evidence, package);
        merge_technology(a.technologies, std::move(t));
    }

    bridge_inertia(a, package);

    a.dependencies.push_back(node_dependency_set(package));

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

    if (package.package_manager_candidates.size() >= 2)
        a.diagnostics.push_back(diag::tl308(package.dir, package.package_manager_candidates));

    std::stable_sort(a.technologies.begin(), a.technologies.end(), [](const Technology& x, const Technology& y) {
        if (x.role != y.role) return x.role < y.role;
        if (x.kind != y.kind) return x.kind < y.kind;
        return x.name < y.name;
    });
    std::stable_sort(a.dependencies.begin(), a.dependencies.end(), [](const DependencySet& x, const DependencySet& y) {
        if (x.ecosystem != y.ecosystem) return x.ecosystem < y.ecosystem;
        return x.package_manager < y.package_manager;  // absent first
    });
    std::stable_sort(a.build_scripts.begin(), a.build_scripts.end(),
                     [](const BuildScript& x, const BuildScript& y) { return x.name < y.name; });

    rebuild_evidence(a);

    std::vector<std::string> primaries;
    for (const Technology& t : a.technologies)
        if (t.role == "primary") primaries.push_back(t.name);
    if (primaries.size() >= 2) a.diagnostics.push_back(diag::tl101(a.application_dir, primaries));
    diag::sort_and_dedup(a.diagnostics);
}

}  // namespace tolvane::assembly
