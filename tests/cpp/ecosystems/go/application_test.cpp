/*
 * Exercises the Go application finder: find_modules gathers go.mod and go.work files from a
 * FileSet, and describe turns them into Findings holding applications and problems. summarize
 * reduces Findings to one line per application and per problem so a table of repository layouts
 * compares directly. Further tests check framework_of on module paths, the dependencies, version
 * pins and evidence attached to an application, and how describe behaves while file contents are
 * still pending.
 */
#include "ecosystems/go/application.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fileset/fileset.h"
#include "testing/python_repo.h"

namespace tolvane::go {
namespace {

using testing::repo;
using Tree = std::map<std::string, std::string>;

// A file of package main with func main, and a file of another package, reused as source bodies in
// the trees.
const std::string kMain = "package main\n\nfunc main() {}\n";
const std::string kLib = "package lib\n\nfunc Run() {}\n";

// Builds a go.mod with the given module path and a go 1.22 line; rest appends further directives.
std::string mod(std::string_view path, std::string_view rest = "") {
    return "module " + std::string(path) + "\n\ngo 1.22\n" + std::string(rest);
}

// Each application as DIR[start|build|technologies]; problems as KIND:values@path.
struct Summary {
    std::vector<std::string> applications;
    std::vector<std::string> problems;
};

// repo builds the FileSet from the path-to-content map; the modules are found first and passed to
// describe.
Summary summarize(const Tree& tree) {
    FileSet files = repo(tree);
    Findings f = describe(files, find_modules(files));
    Summary out;
    for (const GoApplication& a : f.applications) {
        // A missing start or build shows as "-", and only the first build script is shown.
        std::string s = record_dir(a.dir) + " start=" + (a.start ? a.start->command : "-") + " build=" +
                        (a.build_scripts.empty() ? "-" : a.build_scripts[0].command) + " tech=";
        // A trailing '*' marks the technology whose role is primary.
        for (const Technology& t : a.technologies) s += t.name + (t.role == "primary" ? "*" : "") + ",";
        out.applications.push_back(s);
    }
    for (const Problem& p : f.problems) {
        // The label is picked by the kind's integer value, so this array's order has to follow the
        // order of the kind enumeration.
        static const char* kinds[] = {"unparsable", "several", "toolchain"};
        std::string s = std::string(kinds[static_cast<int>(p.kind)]) + ":";
        for (const std::string& v : p.values) s += v + ";";
        out.problems.push_back(s + "@" + p.path);
    }
    return out;
}

// The binary takes the module path's last element without a major-version suffix, so
// example.com/notes/v2 gives ./bin/notes. A main under cmd/ named like it wins; two unnamed
// candidates leave start and build empty and report several at go.mod. Examples, tests, vendor,
// testdata, _ and . directories, names with spaces and build-ignored files hold no main. A
// framework required directly takes the primary role from go.
TEST(GoApplications, LayoutsOfOneRepository) {
    struct Case {
        std::string_view name;
        Tree tree;
        std::vector<std::string> applications;
        std::vector<std::string> problems = {};
    };
    const std::vector<Case> cases = {
        {"root main",
         {{"go.mod", mod("example.com/notes/v2")}, {"main.go", kMain}, {"internal/db/db.go", kLib}},
         {". start=./bin/notes build=go build -o ./bin/notes . tech=go*,"}},
        {"cmd/NAME matching the binary wins over other mains",
         {{"go.mod", mod("github.com/acme/api")}, {"cmd/api/main.go", kMain}, {"cmd/migrate/main.go", kMain}},
         {". start=./bin/api build=go build -o ./bin/api ./cmd/api tech=go*,"}},
        {"two mains under cmd/, neither named after the module",
         {{"go.mod", mod("github.com/acme/platform")}, {"cmd/api/main.go", kMain}, {"cmd/worker/main.go", kMain}},
         {". start=- build=- tech=go*,"},
         {"several:cmd/api, cmd/worker;@go.mod"}},
        {"the only main outside examples",
         {{"go.mod", mod("example.com/svc")}, {"server/main.go", kMain}, {"examples/hello/main.go", kMain},
          {"docs/example/main.go", kMain}},
         {". start=./bin/svc build=go build -o ./bin/svc ./server tech=go*,"}},
        {"a library with examples only is no application",
         {{"go.mod", mod("example.com/lib")}, {"lib.go", kLib}, {"examples/demo/main.go", kMain}},
         {}},
        {"a Hugo site's go.mod is no application",
         {{"go.mod", mod("github.com/me/site", "require github.com/google/docsy v0.8.0 // indirect\n")},
          {"config.toml", "baseURL = '/'\n"}, {"content/_index.md", "# Hi\n"}},
         {}},
        {"test files, ignored files and hidden directories hold no main",
         {{"go.mod", mod("example.com/lib")}, {"lib.go", kLib}, {"main_test.go", kMain},
          {"tools/gen.go", "//go:build ignore\n\npackage main\n\nfunc main() {}\n"},
          {"tools/tools.go", "//go:build tools\n\npackage tools\n"},
          {"vendor/x.com/y/main.go", kMain}, {"testdata/main.go", kMain}, {"_scratch/main.go", kMain},
          {".hidden/main.go", kMain}, {"cmd/_old.go", kMain}, {"cmd/.swp.go", kMain}, {"my app/main.go", kMain}},
         {}},
        {"a package main without func main is no main package",
         {{"go.mod", mod("example.com/plugin")}, {"plugin.go", "package main\n\nfunc Init() {}\n"}},
         {}},
        {"the main file need not be main.go, nor first",
         {{"go.mod", mod("example.com/app")}, {"a.go", "package main\n\nfunc helper() {}\n"}, {"z.go", kMain}},
         {". start=./bin/app build=go build -o ./bin/app . tech=go*,"}},
        {"a directory whose first file is another package is not main",
         {{"go.mod", mod("example.com/app")}, {"a.go", kLib}, {"main.go", kMain}},
         {". start=./bin/app build=go build -o ./bin/app . tech=go*,"}},
        {"nested modules: each owns its packages",
         {{"go.mod", mod("example.com/root")}, {"root.go", kLib}, {"tools/go.mod", mod("example.com/root/tools")},
          {"tools/cmd/gen/main.go", kMain}, {"services/api/go.mod", mod("example.com/api")}, {"services/api/main.go", kMain}},
         {"services/api start=./bin/api build=go build -o ./bin/api . tech=go*,",
          "tools start=./bin/tools build=go build -o ./bin/tools ./cmd/gen tech=go*,"}},
        {"modules under testdata, vendor and _examples do not count",
         {{"go.mod", mod("example.com/lib")}, {"lib.go", kLib}, {"testdata/mod/go.mod", mod("x")},
          {"testdata/mod/main.go", kMain}, {"_examples/go.mod", mod("y")}, {"_examples/main.go", kMain},
          {"vendor/z/go.mod", mod("z")}, {"vendor/z/main.go", kMain}},
         {}},
        {"frameworks from direct requirements only",
         {{"go.mod", mod("example.com/web", "require (\n\tgithub.com/gin-gonic/gin v1.9.1\n\tgithub.com/labstack/echo/v4 v4.11.0 // indirect\n"
                                             "\tgithub.com/labstack/echo-contrib v0.15.0\n\tgithub.com/gin-gonic/gin/otelgin v0.1.0\n)\n")},
          {"main.go", kMain}},
         {". start=./bin/web build=go build -o ./bin/web . tech=go,gin*,"}},
        {"a module path that cannot name a binary",
         {{"go.mod", mod("\"ex ample\"")}, {"main.go", kMain}},
         {". start=- build=- tech=go*,"}},
        {"malformed go.mod: reported, the rest still read",
         {{"go.mod", "module example.com/app\nrequire github.com/go-chi/chi/v5\nrequire github.com/go-chi/chi/v5 v5.0.0\n"},
          {"main.go", kMain}},
         {". start=./bin/app build=go build -o ./bin/app . tech=go,chi*,"},
         {"unparsable:line 2, column 1: usage: require module/path v1.2.3;@go.mod"}},
        {"toolchain older than the go line",
         {{"go.mod", "module example.com/app\ngo 1.22.0\ntoolchain go1.21.5\n"}, {"main.go", kMain}},
         {". start=./bin/app build=go build -o ./bin/app . tech=go*,"},
         {"toolchain:go1.21.5;1.22.0;@go.mod"}},
        {"go.work errors are reported too",
         {{"go.work", "go 1.22\nuse ./a ./b\n"}, {"a/go.mod", mod("a")}},
         {},
         {"unparsable:line 2, column 1: usage: use local/dir;@go.work"}},
    };
    for (const Case& c : cases) {
        Summary s = summarize(c.tree);
        EXPECT_EQ(s.applications, c.applications) << c.name;
        EXPECT_EQ(s.problems, c.problems) << c.name;
    }
}

// framework_of accepts only a framework's own module path with a recognised major version;
// subpackages, related modules, echo/v1 and lookalike names return nothing.
TEST(GoApplications, FrameworkPaths) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"github.com/gin-gonic/gin", "gin"},         {"github.com/labstack/echo/v4", "echo"},
        {"github.com/gofiber/fiber/v2", "fiber"},    {"github.com/go-chi/chi/v5", "chi"},
        {"github.com/go-chi/chi", "chi"},            {"github.com/gorilla/mux", "gorilla-mux"},
        {"github.com/labstack/echo-contrib", ""},    {"github.com/gin-gonic/gin/otelgin", ""},
        {"github.com/labstack/echo/v1", ""},         {"github.com/labstack/echo/v4/middleware", ""},
        {"github.com/gorilla/muxer", ""},            {"github.com/go-chi/chi/v5x", ""},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(framework_of(path).value_or(""), name) << path;
}

TEST(GoApplications, DependenciesPinsAndEvidence) {
    FileSet files = repo({
        {"go.work", "go 1.23\ntoolchain go1.23.2\nuse (\n\t./api\n\t./lib\n\t../outside\n)\n"},
        {".tool-versions", "nodejs 20\ngolang 1.23.1\n"},
        {"api/go.mod", "module example.com/api\n\ngo 1.22\ntoolchain go1.22.5\n\nrequire (\n\tgithub.com/labstack/echo/v4 v4.11.4\n"
                       "\tgolang.org/x/net v0.20.0 // indirect\n\texample.com/lib v0.0.0\n)\n\nreplace example.com/lib => ../lib\n"},
        {"api/go.sum", ""},
        {"api/main.go", kMain},
        {"lib/go.mod", mod("example.com/lib")},
        {"lib/lib.go", kLib},
        {"solo/go.mod", mod("example.com/solo")},
        {"solo/main.go", kMain},
    });
    Modules modules = find_modules(files);
    ASSERT_EQ(modules.workspaces.size(), 1u);
    // ../outside lies outside the repository, so only api and lib are members.
    EXPECT_EQ(modules.workspaces[0].members, (std::vector<std::string>{"api", "lib"}));
    Findings f = describe(files, modules);
    ASSERT_EQ(f.applications.size(), 2u);
    const GoApplication& api = f.applications[0];
    EXPECT_EQ(api.name.value_or(""), "example.com/api");
    // go_requirement comes from the module's own go line, not the workspace's go 1.23.
    EXPECT_EQ(api.go_requirement.value_or(""), "1.22");
    std::vector<std::pair<std::string, std::string>> pins;
    // Pins come from .tool-versions, the module's toolchain line and the workspace's go and
    // toolchain lines, in the order checked below.
    for (const VersionPin& p : api.pins) pins.emplace_back(p.source, p.value);
    EXPECT_EQ(pins, (std::vector<std::pair<std::string, std::string>>{
                        {".tool-versions", "1.23.1"}, {"api/go.mod", "go1.22.5"}, {"go.work", "1.23"}, {"go.work", "go1.23.2"}}));
    // Outside the workspace: only the .tool-versions pin.
    ASSERT_EQ(f.applications[1].pins.size(), 1u);
    EXPECT_EQ(f.applications[1].pins[0].source, ".tool-versions");

    const DependencySet& d = api.dependencies;
    EXPECT_EQ(d.ecosystem, "go");
    EXPECT_EQ(d.package_manager.value_or(""), "go");
    EXPECT_EQ(d.manifests, (std::vector<ManifestRef>{{"api/go.mod", "go-mod"}}));
    std::vector<std::string> declared;
    // Each declared dependency carries its group, indirect or require, and its raw text; the
    // replace directive adds none.
    for (const DeclaredDep& dep : d.declared) declared.push_back(dep.group + " " + dep.raw);
    EXPECT_EQ(declared, (std::vector<std::string>{"indirect golang.org/x/net v0.20.0", "require example.com/lib v0.0.0",
                                                  "require github.com/labstack/echo/v4 v4.11.4"}));
    EXPECT_EQ(d.declared[2].source, (SourceRef{"api/go.mod", Span{7, 2, 7, 37}}));

    ASSERT_EQ(api.technologies.size(), 2u);
    EXPECT_EQ(api.technologies[1].name, "echo");
    // The echo technology's evidence points at the same span as its requirement.
    EXPECT_EQ(api.technologies[1].evidence[0].span, d.declared[2].source.span);
    std::vector<std::string> evidence;
    for (const Evidence& e : api.technologies[0].evidence) evidence.push_back(e.kind + " " + e.path);
    // The go technology's evidence lists the module's marker files by path.
    EXPECT_EQ(evidence, (std::vector<std::string>{"marker-file api/go.mod", "marker-file api/go.sum",
                                                  "marker-file api/main.go"}));
    ASSERT_TRUE(api.start);
    EXPECT_EQ(api.start->argv, (std::vector<std::string>{"./bin/api"}));
    // The build writes ./bin/api and start runs that binary; the script's source is the go.mod
    // that defines the module.
    EXPECT_EQ(api.build_scripts[0].argv, (std::vector<std::string>{"go", "build", "-o", "./bin/api", "."}));
    EXPECT_EQ(api.build_scripts[0].source.path, "api/go.mod");
}

TEST(GoApplications, ReadsStopAtThePendingFile) {
    // A conversation's first round: only go.mod and the first source of
    // each directory are asked for, as a disk scan reads no more.
    Tree tree{{"go.mod", mod("example.com/app")}, {"main.go", kMain}, {"other.go", kLib},
              {"internal/a.go", kLib}, {"internal/b.go", kLib}};
    // repo's second argument lists paths that exist but whose contents are not yet supplied.
    FileSet files = repo({{"go.mod", tree["go.mod"]}}, {"main.go", "other.go", "internal/a.go", "internal/b.go"});
    Findings f = describe(files, find_modules(files));
    // With main.go still pending, no application is reported yet.
    EXPECT_TRUE(f.applications.empty());
    std::vector<std::string> asked;
    for (const FileRequest& r : files.next_round()) asked.push_back(r.path);
    // The next round asks only for each directory's first source file, in sorted order:
    // internal/a.go and main.go, not other.go or internal/b.go.
    EXPECT_EQ(asked, (std::vector<std::string>{"internal/a.go", "main.go"}));
}

}  // namespace
}  // namespace tolvane::go
