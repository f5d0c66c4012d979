// Finds the module-level app object of a project of FastAPI, or of another
// framework whose app is an instance of its class, by reading its source:
// checks an entrypoint given from outside, or infers one from the
// conventional entry files, the project's packages and the caller's hints.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ecosystems/python/entrypoint/module_analysis.h"
#include "fileset/fileset.h"
#include "model/records.h"

namespace tolvane::python::entrypoint {

// Procfile and Settings are found by the rules of other frameworks (a
// Procfile's web process, Django's settings) through the same machinery, as
// are the kinds after them, each by the web command a deployment file
// states; LaunchString by an import string the project's own code starts a
// server with; FlaskEnv by FLASK_APP in the project's .env or .flaskenv.
enum class ResolutionKind {
    Hint,
    Tool,
    Convention,
    Search,
    Procfile,
    Settings,
    LaunchString,
    FlaskEnv,
    Dockerfile,
    Compose,
    Fly,
    Render,
    Railway,
    AppJson,
    Nixpacks,
};

// A framework whose app is an instance of one of its classes, found by the
// rules FastAPI's is.
struct AppFramework {
    std::string_view name;   // the technology: "fastapi"
    std::string_view title;  // as messages name it: "FastAPI"
    AppClasses classes;
    // Run by `fastapi run`, which reads `[tool.fastapi]` and calls no
    // factory: an app found only by the wider search is told to declare
    // itself there (TL111), and a factory is flagged (TL112).
    bool fastapi_cli = false;
};
inline constexpr AppFramework kFastAPI{"fastapi", "FastAPI", kFastAPIApp, true};

// The entrypoint source a resolution is reported with: "hint",
// "tool-fastapi", "procfile", "django-settings", "launch-string",
// "flask-env", a deployment file's word ("dockerfile", "compose", "fly",
// "render", "railway", "app-json", "nixpacks"), or "inferred".
std::string_view source_name(ResolutionKind kind);

// The kind of a web command stated by the deployment file of that source
// word; nothing for a word that names no such file.
std::optional<ResolutionKind> stated_kind(std::string_view source);

struct Resolution {
    std::string file;
    std::string module;
    std::string attribute;
    std::string import_root;
    std::vector<Evidence> evidence;
    std::vector<Diagnostic> diagnostics;
    bool is_factory = false;
    ResolutionKind kind = ResolutionKind::Convention;
    // "asgi" or "wsgi" when a server command named the app: as it serves it.
    std::string served_as;
    // How a server runs the app, by the class it is of; empty when the
    // attribute is not seen to be one.
    std::string_view serves;
};

// How a server runs the app `name` of a module binds, by the class among
// `classes` it is of; empty when it is of none.
std::string_view serves(AppClasses classes, const ModuleAnalysis& analysis, std::string_view name);

struct ProjectResolution {
    std::vector<Diagnostic> diagnostics;
    std::vector<Evidence> evidence;
    std::optional<Resolution> resolution;
    bool uses_router = false;
    bool imports_fastapi = false;
    // A read is still to come from a caller: nothing found yet says nothing.
    bool waiting = false;
};

// The resolution, or the diagnostics that explain why the entrypoint does not
// hold. `kind` is where the entrypoint came from: Hint or Tool.
using Validation = std::variant<Resolution, std::vector<Diagnostic>>;
Validation validate_entrypoint(FileSet& file_set, std::string_view dir, std::string_view entrypoint,
                               ResolutionKind kind, const AppFramework& framework = kFastAPI);

// The entry files a project's own tooling looks for first.
inline constexpr std::string_view kConventionalFiles[] = {"main.py",     "app.py",     "api.py",
                                                          "app/main.py", "app/app.py", "app/api.py"};

// The wider search reads at most this many modules of the project's packages.
inline constexpr size_t kMaxSearchModules = 500;

// `excluded`: directories of other applications inside `dir`, never searched
// for this one's app.
ProjectResolution resolve_project(FileSet& file_set, std::string_view dir, std::span<const std::string> excluded = {},
                                  const AppFramework& framework = kFastAPI);

// "a.b.c": pieces that are Python identifiers, joined by single dots.
bool is_dotted_name(std::string_view module);

struct ModuleFile {
    std::string path;
    std::string root;  // the directory it was found under
};
// The file of dotted `module` under the first of `roots` that holds it, as a
// module file and then as a package; inventory look-ups only.
std::optional<ModuleFile> locate_module(const FileSet& file_set, std::string_view module,
                                        std::initializer_list<std::string_view> roots);

// Module texts already read as re-export targets, so a package that names
// one module many times reads and analyses it once: path -> analysis,
// nothing when unreadable.
using ReexportTargets = std::map<std::string, std::optional<ModuleAnalysis>, std::less<>>;

// The app object of one analysed candidate; `path` is its inventory path and
// `candidate` the same path relative to `dir`.
std::optional<Resolution> pick_app_object(FileSet& file_set, std::string_view dir, std::string_view path,
                                          std::string_view candidate, const ModuleAnalysis& analysis,
                                          ResolutionKind kind, ReexportTargets& targets,
                                          const AppFramework& framework = kFastAPI);

struct ModuleLocation {
    std::string module;
    std::string import_root;
};
// The dotted module of `candidate` (relative to `dir`) and the directory it
// is importable from: enclosing directories join the module name while they
// hold an __init__.py.
ModuleLocation module_location(const FileSet& file_set, std::string_view dir, std::string_view candidate);

// Names P for which the inventory holds base/P/__init__.py, byte-wise ordered.
std::vector<std::string> top_level_packages(const FileSet& file_set, std::string_view base);

// The files validating `entrypoint` may read: the module as a file and as a
// package, under `dir` and under its src directory.
std::vector<std::string> entrypoint_scripts(std::string_view dir, std::string_view entrypoint);

// Lets a caller-supplied inventory ask for exactly the files that validating
// `entrypoint` will read.
void allow_entrypoint_scripts(FileSet& file_set, std::string_view dir, std::string_view entrypoint);

// "high", "medium" or "low" for a resolved target: one step down each for a
// factory, an app found only by the wider search, and a dependency off the
// install path; always "low" without a declared dependency.
std::string_view target_confidence(bool declared, bool path_ok, const Resolution& resolution);

}  // namespace tolvane::python::entrypoint
