/*
 * Decides which directories' deployment files are read and which build context a Dockerfile gets,
 * each by checking a directory's path components against fixed lists of names. A name counts at
 * any depth, so "src/vendor/x" is excluded just as "vendor" is.
 */
#include "ecosystems/deploy/placement.h"

#include <algorithm>
#include <initializer_list>

#include "support/path/path.h"

namespace tolvane::deploy {
namespace {

// Compares whole components only, so "tests" matches "a/tests/b" but not "a/mytests".
bool has_component(std::string_view dir, std::initializer_list<std::string_view> names) {
    for (std::string_view part : path_components(dir))
        if (std::find(names.begin(), names.end(), part) != names.end()) return true;
    return false;
}

}  // namespace

bool deploy_dir_read(std::string_view dir) {
    return !has_component(dir, {".devcontainer", "test", "tests", "testdata", "fixtures", "__fixtures__",
                                "__tests__", "vendor", "node_modules"});
}

bool context_may_be_application(std::string_view dir) { return !has_component(dir, {"vendor", "node_modules"}); }

std::string default_context(std::string_view path, const std::function<bool(std::string_view)>& holds_project) {
    // The Dockerfile's own directory; empty when it sits at the scan root.
    std::string_view dir = parent_path(path);
    if (dir.empty() || holds_project(dir)) return std::string(dir);
    // Any matching component counts, so "deploy/prod/Dockerfile" also gets the scan root (""),
    // unless `holds_project` accepted "deploy/prod" first.
    if (has_component(dir, {"docker", "packaging", "deploy"})) return std::string();
    return std::string(dir);
}

}  // namespace tolvane::deploy
