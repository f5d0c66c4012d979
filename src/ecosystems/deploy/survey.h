// What a repository's own deployment files state, gathered once a scan and
// filed by the directory each fact belongs to: a Procfile and a platform
// file by their directory (or the root they name), a Dockerfile and a
// Compose service by the build context.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ecosystems/deploy/dockerfile.h"
#include "ecosystems/deploy/stated.h"
#include "ecosystems/ecosystem.h"
#include "model/records.h"

namespace tolvane {
class FileSet;
}

namespace tolvane::deploy {

// A command a file states for the web process, and where it runs.
struct StatedCommand {
    std::string source;  // "procfile", "fly", "render", "railway", "app-json", "nixpacks", "compose", "dockerfile"
    std::string file;    // the file stating it
    Command command;
    // Where the command starts, as a repository path: the Dockerfile's
    // working directory mapped to the context directory copied there;
    // nothing when that cannot be told.
    std::optional<std::string> workdir;
};

struct StatedProcess {
    Process process;
    std::string file;
};

struct StatedPin {
    ImagePin pin;
    std::string file;
};

struct Statement {
    // Web commands, the one that wins first.
    std::vector<StatedCommand> starts;
    std::vector<StatedProcess> processes;
    std::vector<uint16_t> ports;
    std::vector<StatedPin> pins;
    // A Dockerfile whose build context this directory is.
    std::optional<std::string> dockerfile;
};

// The technology of a build context that is an application by its
// Dockerfile alone.
inline constexpr std::string_view kTechnologies[] = {"container"};

struct Survey {
    std::map<std::string, Statement, std::less<>> by_dir;  // "" for the root
    std::vector<Diagnostic> diagnostics;

    const Statement* at(std::string_view dir) const {
        auto it = by_dir.find(dir);
        return it == by_dir.end() ? nullptr : &it->second;
    }
};

// Whether `path` is a deployment file that is read: a Procfile, a
// Dockerfile, a Compose or platform file, outside the directories never
// read.
bool is_deployment_file(std::string_view path);

// Reads every deployment file of the set that is read at all (not under a
// dev container's set-up, tests, fixtures, vendor/ or node_modules/).
// `projects` are the directories some stack's project file claims: a
// Dockerfile there is built from its own directory.
Survey survey(FileSet& files, const std::unordered_set<std::string_view>& projects);

// What the survey states of an application made by its stacks: the stated
// web command becomes `start`, the other processes join `processes`
// (replacing a process of the same name), the ports join `ports`, and an
// image pin joins the runtime of its ecosystem when the application has one.
void state(Application& application, const Statement& statement);

// A unit of the technology "container" for each build context outside
// vendor/ and node_modules/: it joins the application a stack makes there,
// and leads one of its own when no stack leads (a script, a library with
// a Dockerfile, a context with no stack at all). It makes none when `units`
// lead an application below the context, whose build it then is, nor when
// `may_make` is false (a scan of some stacks only).
std::vector<eco::Unit> container_units(const Survey& survey, const std::vector<eco::Unit>& units, bool may_make);

}  // namespace tolvane::deploy
