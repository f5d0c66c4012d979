/*
 * Derives technology signals from a package manifest's dependencies and from nearby files,
 * appending each to a shared Signals collection through add_signal. detect, detect_servers and
 * detect_ui walk fixed row tables; detect_vite and detect_inertia also return summaries that a
 * RawNodePackage keeps beside its signals. matches_config_prefix recognises config file names by
 * prefix and extension.
 */
#include "ecosystems/node/frameworks/frameworks.h"

#include <algorithm>

#include "support/path/path.h"

namespace tolvane::node {

namespace {

// An empty adapter marks the Vite plugin row, which sets has_vite_plugin instead of adding an
// adapter.
struct Inertia {
    std::string_view package;
    std::string_view adapter;  // empty: the Vite plugin
};
constexpr std::array<Inertia, 4> kInertia = {{
    {"@inertiajs/react", "react"},
    {"@inertiajs/vue3", "vue3"},
    {"@inertiajs/svelte", "svelte"},
    {"@inertiajs/vite", ""},
}};

}  // namespace

void detect(const PackageManifest& manifest, const std::optional<std::string>& angular_json, Signals& signals) {
    for (const DependencyRow& row : kFrameworkRows)
        if (auto evidence = direct_dependency_evidence(manifest, row.dependency))
            add_signal(signals, row.technology, "framework", std::move(*evidence));
    // Angular needs both the dependency and an `angular_json` path; with both it gets two signals,
    // the second a "marker:" text that signal_evidence resolves to that file.
    if (!angular_json) return;
    if (auto e = direct_dependency_evidence(manifest, kAngularRow.dependency)) {
        add_signal(signals, kAngularRow.technology, "framework", std::move(*e));
        add_signal(signals, kAngularRow.technology, "framework", "marker:" + *angular_json);
    }
}

// Unlike the other tables, server rows use runtime_dependency_evidence, and their kind is
// "server-framework".
void detect_servers(const PackageManifest& manifest, Signals& signals) {
    for (const DependencyRow& row : kServerFrameworkRows)
        if (auto e = runtime_dependency_evidence(manifest, row.dependency))
            add_signal(signals, row.technology, "server-framework", std::move(*e));
}

void detect_ui(const PackageManifest& manifest, Signals& signals) {
    for (const DependencyRow& row : kUiRows)
        if (auto e = direct_dependency_evidence(manifest, row.dependency))
            add_signal(signals, row.technology, "ui", std::move(*e));
}

RawViteSignals detect_vite(const PackageManifest& manifest, const std::vector<std::string>& config_files,
                           const std::optional<std::string>& index_html,
                           const std::optional<WorkspaceRoot>& workspace_root, Signals& signals) {
    RawViteSignals out;
    for (const std::string& c : config_files)
        if (file_name(c).substr(0, 12) == "vite.config.") out.config_files.push_back(c);
    std::optional<std::string> vite = direct_dependency_evidence(manifest, "vite");
    // The root's Vite is borrowed only when the package lacks it, has a workspace root and has its
    // own Vite config; the suffixed text is stored so signal_evidence can match it exactly and
    // point at the root's package.json.
    if (!vite && workspace_root && !out.config_files.empty())
        if (auto e = direct_dependency_evidence(*workspace_root->manifest, "vite")) {
            vite = *e + std::string(kWorkspaceRootSuffix);
            out.inherited = InheritedDependency{*vite, join_path(workspace_root->dir, "package.json")};
        }
    if (vite) add_signal(signals, "vite", "build-tool", *vite);
    // Config signals are added even without any Vite dependency; standalone needs a dependency,
    // own or inherited, plus `index_html`.
    for (const std::string& c : out.config_files) add_signal(signals, "vite", "build-tool", "config:" + c);
    if (vite && index_html) {
        add_signal(signals, "vite", "build-tool", "marker:" + *index_html);
        add_signal(signals, "vite", "build-tool", "qualification:standalone");
    }
    out.has_dependency = vite.has_value();
    out.has_index_html = index_html.has_value();
    out.standalone = out.has_dependency && out.has_index_html;
    return out;
}

RawInertiaSignals detect_inertia(const PackageManifest& manifest, Signals& signals) {
    RawInertiaSignals out;
    for (const Inertia& row : kInertia) {
        std::optional<std::string> e = direct_dependency_evidence(manifest, row.package);
        if (!e) continue;
        out.packages.emplace_back(row.package);
        if (row.adapter.empty())
            out.has_vite_plugin = true;
        else
            out.adapters.emplace_back(row.adapter);
        add_signal(signals, "inertia", "integration", std::move(*e));
    }
    // One entry per row: sorting is all that is left to do.
    std::sort(out.packages.begin(), out.packages.end());
    std::sort(out.adapters.begin(), out.adapters.end());
    out.present = !out.packages.empty();
    return out;
}

// The name must be the prefix, ".config." and exactly one listed extension: for prefix "vite",
// "vite.config.ts" passes if "ts" is listed, while "vite.config." fails the length test, having no
// extension.
bool matches_config_prefix(std::string_view name, std::string_view prefix) {
    constexpr std::string_view middle = ".config.";
    if (name.size() <= prefix.size() + middle.size()) return false;
    if (name.substr(0, prefix.size()) != prefix || name.substr(prefix.size(), middle.size()) != middle) return false;
    std::string_view extension = name.substr(prefix.size() + middle.size());
    for (std::string_view e : kConfigExtensions)
        if (extension == e) return true;
    return false;
}

}  // namespace tolvane::node
