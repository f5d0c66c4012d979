/*
 * Tests the FastAPI detector by building a file set either on disk or from in-memory contents.
 * Each case passes declared dependencies, a package manager, optional override and tool
 * entrypoints and setup.py mentions through `run`. The resulting targets, evidence and diagnostics
 * are then compared as flattened strings. The case tables cover confidence as it depends on the
 * install path, the order of evidence, which entrypoint source wins, and what a caller-supplied
 * inventory yields when nothing is declared.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "ecosystems/python/frameworks/detection.h"
#include "fileset/virtual_files.h"
#include "testing/scratch.h"

namespace tolvane::python::instance_apps {
namespace {

using Files = std::map<std::string, std::string>;

// Three module bodies reused by the cases: a module-level `FastAPI()` app, a factory function
// annotated to return `FastAPI`, and a module holding only an `APIRouter`.
const char* kApp = "from fastapi import FastAPI\napp = FastAPI()\n";
const char* kFactory = "from fastapi import FastAPI\ndef create_app() -> FastAPI:\n    return FastAPI()\n";
const char* kRouter = "from fastapi import APIRouter\nrouter = APIRouter()\n";

// Every built dependency has specifier ">=1" and raw text of name plus that, so dep("fastapi",
// "project") yields raw "fastapi>=1", which reappears in evidence as "fastapi>=1 in `project`";
// the path defaults to pyproject.toml.
DeclaredDep dep(std::string name, std::string group, std::string path = "pyproject.toml") {
    DeclaredDep d;
    d.name = name;
    d.raw = name + ">=1";
    d.specifier = ">=1";
    d.group = std::move(group);
    d.source.path = std::move(path);
    return d;
}

// Builds the same kind of file set as `OnDisk` but from memory, recording each file's size as its
// text length; `std::get` throws `std::bad_variant_access` if `virtual_files` returns its other
// alternative, which fails the test.
FileSet supplied(const Files& files, std::vector<std::string> patterns = {}) {
    std::vector<InventoryEntry> entries;
    for (const auto& [p, text] : files) entries.push_back({p, text.size(), false});
    FileSet::Contents contents(files.begin(), files.end());
    auto built = virtual_files(std::move(entries), std::move(contents), patterns, std::nullopt, 1 << 20, std::nullopt);
    return std::get<FileSet>(std::move(built));
}

// The same files on disk, in a directory removed at the end of the test.
class OnDisk {
public:
    // Writes each file under the scratch directory, creating parent directories first and writing
    // in binary so the bytes match the text exactly, then lists every path with its size for the
    // filesystem file set.
    explicit OnDisk(const Files& files) {
        std::vector<FileEntry> entries;
        for (const auto& [p, text] : files) {
            std::filesystem::path full = std::filesystem::path(dir_.path()) / p;
            std::filesystem::create_directories(full.parent_path());
            std::ofstream(full, std::ios::binary) << text;
            entries.push_back({p, text.size()});
        }
        set_ = std::make_unique<FileSet>(FileSet::filesystem(dir_.path(), std::move(entries), {}, false, false));
    }
    FileSet& set() { return *set_; }

private:
    // Declared before `set_`, so the directory is constructed first and destroyed last, after the
    // file set that reads from it.
    tolvane::testing::ScratchDir dir_;
    std::unique_ptr<FileSet> set_;
};

// Defaults describe a project with no declared dependencies managed by uv; the tests set only the
// fields a case needs.
struct Options {
    std::vector<DeclaredDep> deps;
    std::string package_manager = "uv";
    std::optional<std::string> override_entrypoint;
    std::optional<std::string> tool_entrypoint;
    std::optional<SetupPy> setup_py;
};

// Sorts a copy of the dependencies by name and then source path; the stable sort keeps equal keys
// in input order. The tool entrypoint, when present, goes into a fresh pyproject's `tool.fastapi`
// section. The primary is the first detected primary, or empty when there is none.
DetectorResult run(FileSet& fs, const Options& r) {
    std::vector<DeclaredDep> deps = r.deps;
    std::stable_sort(deps.begin(), deps.end(), [](const DeclaredDep& a, const DeclaredDep& b) {
        return std::tie(a.name, a.source.path) < std::tie(b.name, b.source.path);
    });
    PyProject pyproject;
    if (r.tool_entrypoint) {
        pyproject.tool.emplace();
        pyproject.tool->fastapi.emplace();
        pyproject.tool->fastapi->entrypoint = r.tool_entrypoint;
    }
    // The context holds the address of the local `pyproject`, which stays valid because `detect`
    // runs before this function returns.
    Context context{r.setup_py, fs, "", deps, r.package_manager, &pyproject, r.override_entrypoint};
    Detection detection;
    detect(context, detection);
    DetectorResult out{std::move(detection.targets), std::move(detection.evidence), std::move(detection.diagnostics),
                       std::nullopt};
    if (!detection.primaries.empty()) out.primary = detection.primaries.front();
    return out;
}

// Flattens each diagnostic to "code path message", with "-" when there is no path, for example
// "TL104 . APIRouter usage found but no FastAPI app (router-only)".
std::vector<std::string> messages(const std::vector<Diagnostic>& list) {
    std::vector<std::string> out;
    for (const Diagnostic& d : list) out.push_back(d.code + " " + d.path.value_or("-") + " " + d.message);
    return out;
}

// Produces "framework confidence", then entrypoint, source and import root when an entrypoint
// exists, and " factory" for factories, e.g. "fastapi medium main:create_app inferred . factory".
std::string target_line(const DeployTarget& t) {
    std::string out = t.framework + " " + t.confidence;
    if (t.entrypoint)
        out += " " + t.entrypoint->as_string + " " + t.entrypoint->source + " " + t.entrypoint->import_root +
               (t.entrypoint->is_factory ? " factory" : "");
    return out;
}

TEST(FastapiDetect, InstallPathAndConfidence) {
    struct Case {
        const char* name;
        std::vector<DeclaredDep> deps;
        std::string package_manager;
        Files files;
        std::string target;                 // `target_line`, empty for none
        std::vector<std::string> detector;  // the detector's diagnostics
    };
    // These two pieces wrap the group name, so group "optional:web" gives "TL301 . fastapi is
    // declared only in `optional:web`, which is not on the evident install path".
    const std::string tl301 = "TL301 . fastapi is declared only in `";
    const std::string tl301_end = "`, which is not on the evident install path";
    const std::string tl307 =
        "TL307 . no installable dependency source for this application: fastapi is declared only in sources "
        "standard installers do not read";
    const Files main_app{{"main.py", kApp}};
    // The expectations show that under uv both dev-group forms count as on the path (high), while
    // under pip the dev group drops to medium and adds TL301 and TL307. A factory or a search
    // under src each give medium, and both together give low. Without a fastapi dependency the
    // result is low. With no app there is a target with no entrypoint. A router with no dependency
    // gives no target.
    const Case cases[] = {
        {"project", {dep("fastapi", "project")}, "uv", main_app, "fastapi high main:app inferred .", {}},
        {"uv dev group", {dep("fastapi", "group:dev")}, "uv", main_app, "fastapi high main:app inferred .", {}},
        {"uv dev-dependencies", {dep("fastapi", "dev")}, "uv", main_app, "fastapi high main:app inferred .", {}},
        {"dev group without uv", {dep("fastapi", "group:dev")}, "pip", main_app, "fastapi medium main:app inferred .",
         {tl301 + "group:dev" + tl301_end, tl307}},
        // Installers install an extra when asked: off the path, yet installable.
        {"optional extra", {dep("fastapi", "optional:web")}, "uv", main_app, "fastapi medium main:app inferred .",
         {tl301 + "optional:web" + tl301_end}},
        // One declaration on the path is enough; each one off it is named.
        {"two sources", {dep("fastapi", "optional:web"), dep("fastapi", "project", "requirements.txt")}, "uv",
         main_app, "fastapi high main:app inferred .", {}},
        {"slim only", {dep("fastapi-slim", "project")}, "uv", main_app, "fastapi high main:app inferred .", {}},
        {"factory", {dep("fastapi", "project")}, "uv", {{"main.py", kFactory}},
         "fastapi medium main:create_app inferred . factory", {}},
        {"search", {dep("fastapi", "project")}, "uv", {{"src/pkg/__init__.py", ""}, {"src/pkg/main.py", kApp}},
         "fastapi medium pkg.main:app inferred src", {}},
        {"factory found by search", {dep("fastapi", "project")}, "uv",
         {{"src/pkg/__init__.py", ""}, {"src/pkg/main.py", kFactory}},
         "fastapi low pkg.main:create_app inferred src factory", {}},
        {"factory off the path", {dep("fastapi", "optional:web")}, "uv", {{"main.py", kFactory}},
         "fastapi low main:create_app inferred . factory", {tl301 + "optional:web" + tl301_end}},
        {"no dependency", {dep("uvicorn", "project")}, "uv", main_app, "fastapi low main:app inferred .", {}},
        {"no app", {dep("fastapi", "project")}, "uv", {{"util.py", "x = 1\n"}}, "fastapi medium", {}},
        {"no app off the path", {dep("fastapi", "optional:web")}, "uv", {{"util.py", "x = 1\n"}}, "fastapi low",
         {tl301 + "optional:web" + tl301_end}},
        {"dev group and extra without uv", {dep("fastapi", "group:dev"), dep("fastapi", "optional:web", "b")}, "pip",
         main_app, "fastapi medium main:app inferred .",
         {tl301 + "optional:web" + tl301_end, tl301 + "group:dev" + tl301_end}},
        {"router only", {dep("fastapi", "project")}, "uv", {{"main.py", kRouter}}, "fastapi medium",
         {"TL104 . APIRouter usage found but no FastAPI app (router-only)"}},
        {"router only, no dependency", {}, "uv", {{"main.py", kRouter}}, "",
         {"TL104 . APIRouter usage found but no FastAPI app (router-only)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its files to a fresh directory, so files never carry over between
        // cases.
        OnDisk disk(c.files);
        Options r;
        r.deps = c.deps;
        r.package_manager = c.package_manager;
        DetectorResult result = run(disk.set(), r);
        bool declared = false;
        // A primary is expected whenever fastapi or fastapi-slim is declared in any group, e.g.
        // "optional extra" still reports fastapi as primary.
        for (const DeclaredDep& d : c.deps) declared |= d.name == "fastapi" || d.name == "fastapi-slim";
        EXPECT_EQ(result.primary, declared ? std::optional<std::string>("fastapi") : std::nullopt);
        EXPECT_EQ(messages(result.diagnostics), c.detector);
        // Only "router only, no dependency" expects no target at all.
        if (c.target.empty()) {
            EXPECT_TRUE(result.targets.empty());
            continue;
        }
        ASSERT_EQ(result.targets.size(), 1u);
        const DeployTarget& t = result.targets[0];
        EXPECT_EQ(target_line(t), c.target);
        // The targets without an entrypoint ("no app", "no app off the path", "router only") must
        // carry TL103 on the target itself and no evidence of their own.
        if (!t.entrypoint) {
            EXPECT_EQ(messages(t.diagnostics),
                      (std::vector<std::string>{"TL103 . fastapi dependency declared but no app object found"}));
            EXPECT_TRUE(t.evidence.empty());
        }
    }
}

// Flask is declared and mentioned in setup.py, yet no row names it. Dependency rows come in the
// sorted order `run` gives, fastapi before fastapi-slim, and setup.py rows follow the mention
// order given, fastapi-slim before fastapi.
TEST(FastapiDetect, DependencyAndSetupEvidence) {
    OnDisk disk(Files{{"main.py", kApp}});
    Options r;
    r.deps = {dep("fastapi-slim", "project"), dep("fastapi", "optional:web"), dep("flask", "project")};
    r.setup_py = SetupPy{"setup.py", {"flask", "fastapi-slim", "fastapi"}};
    DetectorResult result = run(disk.set(), r);
    std::vector<std::string> rows;
    for (const Evidence& e : result.evidence) rows.push_back(e.kind + "|" + e.path + "|" + e.detail);
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "dependency-declared|pyproject.toml|fastapi>=1 in `optional:web`",
                        "dependency-declared|pyproject.toml|fastapi-slim>=1 in `project`",
                        "marker-file|setup.py|setup.py mentions fastapi-slim (string scan; not executed)",
                        "marker-file|setup.py|setup.py mentions fastapi (string scan; not executed)",
                    }));
}

TEST(FastapiDetect, OverrideThenToolThenInference) {
    // Two modules hold an app and one holds a factory, so each entrypoint source can point at a
    // different, resolvable object.
    const Files files{{"main.py", kApp}, {"service/web.py", kApp}, {"service/other.py", kFactory}};
    struct Case {
        std::optional<std::string> override_entrypoint;
        std::optional<std::string> tool_entrypoint;
        std::string target;
        std::vector<std::string> codes;
    };
    // An override is used first, with source "hint", and a factory override gives medium. A tool
    // entrypoint alone gives "tool-fastapi". An unresolvable override adds TL503 and falls back to
    // the tool entry. When both are bad, TL504 (seen only here, with tool "bad") and TL503 are
    // both reported, and inference finds main:app.
    const Case cases[] = {
        {"service.web:app", std::nullopt, "fastapi high service.web:app hint .", {}},
        {"service.other:create_app", "service.web:app", "fastapi medium service.other:create_app hint . factory", {}},
        {std::nullopt, "service.web:app", "fastapi high service.web:app tool-fastapi .", {}},
        {"nope:app", "service.web:app", "fastapi high service.web:app tool-fastapi .", {"TL503"}},
        {"service.web:nope", "bad", "fastapi high main:app inferred .", {"TL504", "TL503"}},
    };
    for (const Case& c : cases) {
        // Labels the trace with both entrypoints, "-" standing for an absent one.
        SCOPED_TRACE(c.override_entrypoint.value_or("-") + " " + c.tool_entrypoint.value_or("-"));
        OnDisk disk(files);
        Options r;
        r.deps = {dep("fastapi", "project")};
        r.override_entrypoint = c.override_entrypoint;
        r.tool_entrypoint = c.tool_entrypoint;
        DetectorResult result = run(disk.set(), r);
        std::vector<std::string> codes;
        for (const Diagnostic& d : result.diagnostics) codes.push_back(d.code);
        EXPECT_EQ(codes, c.codes);
        ASSERT_EQ(result.targets.size(), 1u);
        EXPECT_EQ(target_line(result.targets[0]), c.target);
    }
}

// The three blocks show that, with a supplied inventory, nothing is declared and nothing is given
// yields nothing. A tool entrypoint alone gives a low target without setting script hints. Only a
// declared dependency, where inference runs, sets them.
TEST(FastapiDetect, CallerInventoryGate) {
    const Files files{{"main.py", kApp}, {"service/web.py", kApp}};
    {
        // Not declared, nothing given: nothing at all, and no hints.
        FileSet fs = supplied(files, {"*.py"});
        DetectorResult result = run(fs, Options{});
        // Default options mean no dependencies and no entrypoints, so every output must be empty.
        EXPECT_TRUE(result.targets.empty() && result.evidence.empty() && result.diagnostics.empty());
        EXPECT_FALSE(result.primary);
        EXPECT_FALSE(fs.script_hints());
    }
    {
        FileSet fs = supplied(files, {"*.py"});
        Options r;
        r.tool_entrypoint = "service.web:app";
        DetectorResult result = run(fs, r);
        ASSERT_EQ(result.targets.size(), 1u);
        EXPECT_EQ(target_line(result.targets[0]), "fastapi low service.web:app tool-fastapi .");
        EXPECT_FALSE(fs.script_hints());
    }
    {
        FileSet fs = supplied(files, {"*.py"});
        Options r;
        r.deps = {dep("fastapi", "project")};
        DetectorResult result = run(fs, r);
        ASSERT_EQ(result.targets.size(), 1u);
        EXPECT_EQ(target_line(result.targets[0]), "fastapi high main:app inferred .");
        EXPECT_TRUE(fs.script_hints());
    }
}

}  // namespace
}  // namespace tolvane::python::instance_apps
