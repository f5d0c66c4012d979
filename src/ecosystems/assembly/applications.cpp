#include "ecosystems/assembly/applications.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "diag/diagnostics.h"
#include "ecosystems/assembly/node_applications.h"
#include "ecosystems/assembly/runtime_facts.h"
#include "support/path/path.h"

namespace tolvane::assembly {

namespace {

Application python_application(const python::Project& project) {
    Application app;
    app.application_dir = record_dir(project.dir);
    app.name = project.name;

    std::vector<std::string> frameworks = project.primaries;
    for (const python::DeployTarget& t : project.targets) frameworks.push_back(t.framework);
    std::sort(frameworks.begin(), frameworks.end());
    frameworks.erase(std::unique(frameworks.begin(), frameworks.end()), frameworks.end());

    app.technologies.push_back({"python", "language", "supporting", "high", project.evidence});
    for (const std::string& name : frameworks) {
        auto target = std::find_if(project.targets.begin(), project.targets.end(),
                                   [&](const python::DeployTarget& t) { return t.framework == name; });
        if (target != project.targets.end()) {
            app.technologies.push_back({name, "framework", "primary", target->confidence, target->evidence});
        } else {
            app.technologies.push_back({name, "framework", "primary", "high", project.evidence});
        }
    }
    sort_technologies(app.technologies);

    for (const python::DeployTarget& t : project.targets) {
        if (t.entrypoint) {
            app.entrypoint = t.entrypoint;
            break;
        }
    }
    if (project.dependencies) app.dependencies.push_back(*project.dependencies);
    app.env_vars = project.env_vars;
    app.python = PythonInfo{project.requires_python, project.version_pins};
    app.evidence = project.evidence;
    app.diagnostics = project.diagnostics;
    for (const python::DeployTarget& t : project.targets) {
        app.diagnostics.insert(app.diagnostics.end(), t.diagnostics.begin(), t.diagnostics.end());
    }
    diag::sort_and_dedup(app.diagnostics);
    return app;
}

}  // namespace

std::vector<Application> python_applications(const std::vector<python::Project>& projects) {
    std::vector<Application> apps;
    for (const python::Project& project : projects) {
        if (project.is_application) apps.push_back(python_application(project));
    }
    return apps;
}

std::vector<Application> applications(const std::vector<python::Project>& projects,
                                      const node::RawNodeDiscovery& node_discovery) {
    std::vector<Application> apps = python_applications(projects);
    // Found by index, not by search: a monorepo of many packages stays linear.
    std::unordered_map<std::string, std::size_t> by_dir;
    for (std::size_t i = 0; i < apps.size(); ++i) by_dir.emplace(apps[i].application_dir, i);
    for (const node::RawNodePackage& package : node_discovery.packages) {
        std::string dir = record_dir(package.dir);
        auto at = by_dir.find(dir);
        const std::size_t before = apps.size();
        merge_node_package(apps, at == by_dir.end() ? nullptr : &apps[at->second], package);
        if (apps.size() > before) by_dir.emplace(std::move(dir), before);
    }
    apps.erase(std::remove_if(apps.begin(), apps.end(), [](const Application& a) { return !has_primary(a); }),
               apps.end());
    std::stable_sort(apps.begin(), apps.end(),
                     [](const Application& a, const Application& b) { return a.application_dir < b.application_dir; });
    add_runtime_facts(apps, projects, node_discovery);
    return apps;
}

}  // namespace tolvane::assembly
