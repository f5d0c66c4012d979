#include "ecosystems/python/frameworks/detection.h"
#include "ecosystems/python/source.h"
#include "fileset/fileset.h"

namespace tolvane::python::django {

DetectorResult detect(const Context& context) {
    DetectorResult result;
    std::span<const DeclaredDep> deps = DependencyLookup::named(context.dependencies, "django");
    for (const DeclaredDep& dep : deps) result.evidence.push_back(dependency_evidence(dep));
    if (!deps.empty()) {
        result.primary = "django";
    } else {
        // Without a declared dependency, a manage.py that configures Django
        // settings still marks the project.
        std::string manage = join_path(context.dir, "manage.py");
        std::optional<std::string> text = read_source(context.file_set, manage).text;
        if (text && text->find("DJANGO_SETTINGS_MODULE") != std::string::npos) {
            result.primary = "django";
            result.evidence.push_back({"marker-file", manage, std::nullopt, "manage.py sets DJANGO_SETTINGS_MODULE"});
        }
    }
    for (Evidence& e : context.setup_evidence({"django"})) result.evidence.push_back(std::move(e));
    return result;
}

}  // namespace tolvane::python::django
