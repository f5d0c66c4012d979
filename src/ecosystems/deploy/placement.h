// Which Dockerfiles are read, and whose build each one is: a Dockerfile
// belongs to its build context, not to the folder it sits in.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tolvane::deploy {

// The names a Dockerfile goes by when no other file names it.
inline constexpr std::string_view kDockerfileNames[] = {"Dockerfile", "Containerfile"};

// Whether deployment files in `dir` are read: never inside a dev
// container's set-up, a test or fixture directory, vendor/ or
// node_modules/.
bool deploy_dir_read(std::string_view dir);

// Whether a build context in `dir` may make an application: not when it
// lies in vendor/ or node_modules/.
bool context_may_be_application(std::string_view dir);

// The build context of the Dockerfile at `path` when no Compose service or
// platform file names one: its own directory when that is the scan root or
// holds a manifest of some stack (`holds_project`); the scan root when it
// is kept in a docker/, packaging/ or deploy/ directory, from where it is
// built; else its own directory.
std::string default_context(std::string_view path, const std::function<bool(std::string_view)>& holds_project);

}  // namespace tolvane::deploy
