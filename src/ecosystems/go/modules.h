// Go modules and their main packages, as the go command sees a repository:
// a directory with go.mod is a module, and owns the packages below it up to
// the next go.mod. Directories named vendor or testdata, or beginning with
// "." or "_", hold neither modules nor packages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/go/modfile.h"

namespace tolvane {
class FileSet;
}

namespace tolvane::go {

struct MainPackage {
    std::string dir;   // repository-relative
    std::string file;  // the file that declares func main
    bool operator==(const MainPackage&) const = default;
};

struct Module {
    std::string dir;
    std::string manifest;  // dir/go.mod
    std::optional<ModFile> mod;  // nothing when go.mod could not be read
    std::vector<MainPackage> mains;  // by directory
    // The main packages that may be the application's process: those
    // outside examples/ and example/ directories.
    std::vector<size_t> candidates;
    std::optional<size_t> start;  // the one that runs the application
    std::string binary;           // `go build`'s name for it; empty when the module path is unusable
};

struct WorkFileAt {
    std::string dir;
    std::string manifest;  // dir/go.work
    std::optional<WorkFile> work;
    std::vector<std::string> members;  // the module directories it uses, repository-relative, sorted
};

struct Modules {
    std::vector<Module> modules;  // by directory
    std::vector<WorkFileAt> workspaces;
};

// The directories a go.work in `dir` uses that stay inside the repository
// (a Windows or absolute path never does), repository-relative, sorted.
std::vector<std::string> used_dirs(const WorkFile& work, std::string_view dir);

// Whether a directory named so hides what is below it from the go command.
bool is_hidden_dir_name(std::string_view name);
// Whether a repository path lies in such a directory.
bool in_hidden_dir(std::string_view path);

// Reads every go.mod and go.work, and the .go files needed to find each
// module's main packages (each read allowed first, so an analyze
// conversation asks for exactly these).
Modules find_modules(FileSet& files);

}  // namespace tolvane::go
