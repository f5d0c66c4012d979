/*
 * Tests the two path rules in placement.h: which directories deployment files are read from, and
 * which directory a Dockerfile's build context defaults to.
 */
#include "ecosystems/deploy/placement.h"

#include <gtest/gtest.h>

#include <set>

namespace tolvane::deploy {
namespace {

// deploy_dir_read rejects a directory when any path component is exactly one of the excluded
// names, such as tests or node_modules; near names like testing or vendored are read.
TEST(Placement, WhereDeploymentFilesAreRead) {
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"api", true},
        {"services/web", true},
        {".devcontainer", false},
        {"api/.devcontainer", false},
        {"tests/docker", false},
        {"test", false},
        {"pkg/testdata/app", false},
        {"fixtures", false},
        {"web/__fixtures__/x", false},
        {"vendor/github.com/x", false},
        {"node_modules/pkg", false},
        {"testing", true},        // only the exact names
        {"my-tests", true},
        {"vendored", true},
        {"devcontainer", true},
    };
    for (auto [dir, read] : cases) EXPECT_EQ(deploy_dir_read(dir), read) << dir;
    // context_may_be_application is looser: a tests directory may still hold an application, but
    // vendor and node_modules may not.
    EXPECT_TRUE(context_may_be_application("tests/app"));
    EXPECT_FALSE(context_may_be_application("web/node_modules/x"));
    EXPECT_FALSE(context_may_be_application("vendor"));
}

// A Dockerfile in docker/ or ops/packaging/ builds from the repository root unless holds says its
// own directory is a project; other directories build from themselves.
TEST(Placement, ADockerfileBelongsToItsContext) {
    const std::set<std::string> projects = {"api", "docker/tools", "deploy"};
    // holds answers whether a directory contains a project of its own.
    auto holds = [&](std::string_view dir) { return projects.count(std::string(dir)) > 0; };
    const std::pair<const char*, const char*> cases[] = {
        {"Dockerfile", ""},
        {"api/Dockerfile", "api"},
        {"docker/Dockerfile", ""},
        {"docker/api/Dockerfile", ""},
        {"ops/packaging/Dockerfile", ""},
        {"deploy/Dockerfile", "deploy"},  // deploy/ holds a project of its own
        {"docker/tools/Dockerfile", "docker/tools"},
        {"services/worker/Dockerfile", "services/worker"},
        {"dockerfiles/Dockerfile", "dockerfiles"},
    };
    for (auto [path, context] : cases) EXPECT_EQ(default_context(path, holds), context) << path;
}

}  // namespace
}  // namespace tolvane::deploy
