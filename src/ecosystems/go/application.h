// What Go modules say about the applications of a repository, in record
// words: a module with a main package outside examples is an application;
// a library or a site that only keeps its tools in a go.mod is not.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ecosystems/go/modules.h"
#include "model/records.h"

namespace tolvane {
class FileSet;
}

namespace tolvane::go {

// What the files say that the go command would object to or that leaves a
// choice open; assembly turns each into a catalogue diagnostic.
enum class ProblemKind : uint8_t {
    ManifestUnparsable,  // values: the first error, "line L, column C: message"
    SeveralMains,        // values: the candidate directories, joined
    ToolchainOlder,      // values: the toolchain, the go line
};

struct Problem {
    ProblemKind kind;
    std::vector<std::string> values;
    std::string path;  // the go.mod or go.work
    std::string dir;  // the module's (or workspace's) directory
    bool operator==(const Problem&) const = default;
};

struct GoApplication {
    std::string dir;
    std::optional<std::string> name;  // the module path
    std::vector<Technology> technologies;
    DependencySet dependencies;
    std::optional<BuildScript> start;
    std::vector<BuildScript> build_scripts;
    std::optional<std::string> go_requirement;  // the go line
    std::vector<VersionPin> pins;
};

struct Findings {
    std::vector<GoApplication> applications;  // by directory
    std::vector<Problem> problems;
};

// The module that names a web framework in its direct requirements, by
// exact path or the path plus a major version element.
std::optional<std::string_view> framework_of(std::string_view module_path);

Findings describe(FileSet& files, const Modules& modules);

}  // namespace tolvane::go
