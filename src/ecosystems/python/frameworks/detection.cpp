/*
 * Helpers the framework detectors share to turn what project analysis gathered into evidence,
 * deploy targets and confidence. `Context` yields setup.py mentions and the modules of
 * `[project.scripts]`; `procfile_resolution` validates the stated servers in order through
 * `validate_server_command`. `resolved_target` turns a `Resolution` into a `DeployTarget` record,
 * and `declared_confidence` finds the framework's declared dependencies with
 * `DependencyLookup::named`, checks them with `on_install_path`, and hands both facts to
 * `target_confidence`. `Detection::merge` appends each detector's result to the overall lists in
 * call order.
 */
#include "ecosystems/python/frameworks/detection.h"

#include <algorithm>

#include "ecosystems/python/entrypoint/server_entrypoint.h"
#include "support/path/path.h"

namespace tolvane::python {

std::vector<Evidence> Context::setup_evidence(std::span<const std::string_view> names) const {
    std::vector<Evidence> out;
    if (!setup_py) return out;
    for (const std::string& mention : setup_py->mentions) {
        // A mention listed twice in setup.py gives two evidences.
        if (std::find(names.begin(), names.end(), mention) == names.end()) continue;
        out.push_back({"marker-file", setup_py->path, std::nullopt,
                       "setup.py mentions " + mention + " (string scan; not executed)"});
    }
    return out;
}

std::vector<std::string> Context::script_modules() const {
    std::vector<std::string> out;
    if (!pyproject || !pyproject->project) return out;
    for (const auto& [name, target] : pyproject->project->scripts) {
        std::string_view text = target;
        // Keeps what precedes the colon, trimmed: "  pkg.cli : main" becomes "pkg.cli"; with no
        // colon the whole target is kept.
        text = text.substr(0, text.find(':'));
        // "module:function [extra]" allows spaces around the parts.
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        out.emplace_back(text);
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
    // Relies on `dependencies` being sorted by name; the two bounds bracket the equal run, which
    // is empty when no dependency has that name.
    auto first = std::lower_bound(dependencies.begin(), dependencies.end(), name,
                                  [](const DeclaredDep& d, std::string_view n) { return d.name < n; });
    auto last = std::upper_bound(first, dependencies.end(), name,
                                 [](std::string_view n, const DeclaredDep& d) { return n < d.name; });
    // The span points into the vector, so it holds only while that vector lives unchanged.
    return {dependencies.data() + (first - dependencies.begin()), static_cast<size_t>(last - first)};
}

Evidence dependency_evidence(const DeclaredDep& dep) {
    return {"dependency-declared", dep.source.path, std::nullopt, dep.raw + " in `" + dep.group + "`"};
}

bool on_install_path(const DeclaredDep& dep, const Context& context) {
    std::optional<std::string_view> backend;
    // When any link is missing, `backend` stays empty and compares unequal to both Poetry names.
    if (context.pyproject && context.pyproject->build_system && context.pyproject->build_system->build_backend)
        backend = *context.pyproject->build_system->build_backend;
    bool poetry_backend = backend == "poetry.core.masonry.api" || backend == "poetry.masonry.api";
    // A "dev" dependency counts under uv but not with any other package manager.
    return dep.group == "project" ||
           (context.package_manager == "uv" && (dep.group == "dev" || dep.group == "group:dev")) ||
           (poetry_backend && dep.group == "poetry:main");
}

std::optional<entrypoint::Resolution> procfile_resolution(const Context& context, entrypoint::ModuleReader& reader,
                                                       std::vector<Diagnostic>& diagnostics) {
    // The first stated command whose app holds wins; the others say why not.
    for (const entrypoint::StatedServer& stated : context.stated_servers) {
        entrypoint::Validation v =
            entrypoint::validate_server_command(reader, context.dir, stated.command, stated.kind, stated.file);
        // A pending read stops the loop; failures of earlier commands stay in `diagnostics`.
        if (reader.waiting()) return std::nullopt;
        // Earlier failures stay in `diagnostics` even when a later command wins.
        if (auto* r = std::get_if<entrypoint::Resolution>(&v)) return std::move(*r);
        auto& failure = std::get<std::vector<Diagnostic>>(v);
        diagnostics.insert(diagnostics.end(), failure.begin(), failure.end());
    }
    return std::nullopt;
}

DeployTarget resolved_target(std::string_view framework, std::string_view confidence, std::string_view kind,
                             entrypoint::Resolution r) {
    DeployTarget target;
    target.framework = std::string(framework);
    target.confidence = std::string(confidence);
    Entrypoint ep;
    ep.kind = std::string(kind);
    ep.module = r.module;
    ep.attribute = r.attribute;
    ep.is_factory = r.is_factory;
    ep.import_root = record_dir(r.import_root);
    ep.source = std::string(entrypoint::source_name(r.kind));
    // "pkg.app" and "app" give "pkg.app:app".
    ep.as_string = r.module + ":" + r.attribute;
    target.entrypoint = std::move(ep);
    target.entrypoint_file = r.file;
    // `r` is taken by value, so its evidence and diagnostics can be moved rather than copied.
    target.evidence = std::move(r.evidence);
    target.diagnostics = std::move(r.diagnostics);
    return target;
}

std::string_view declared_confidence(const Context& context, std::string_view name,
                                     const entrypoint::Resolution& resolution) {
    std::span<const DeclaredDep> deps = DependencyLookup::named(context.dependencies, name);
    bool on_path = std::any_of(deps.begin(), deps.end(),
                               [&](const DeclaredDep& d) { return on_install_path(d, context); });
    // With no dependency named `name`, `declared` is false and `path_ok` true; with some declared
    // but none on the install path, `path_ok` is false and confidence drops a step.
    return entrypoint::target_confidence(!deps.empty(), deps.empty() || on_path, resolution);
}

}  // namespace tolvane::python
