/*
 * Tests entrypoint resolution for Python projects held in virtual file sets. validate_entrypoint
 * checks a given module:attribute text and returns either a Resolution or the diagnostics that
 * sank it; resolve_project looks for the application by conventional file names and then by a
 * wider search, reporting project evidence, per-file parse errors and router use beside the
 * resolution. The last tests build inventories through virtual_files to check which paths a
 * FileSet records as requests, with and without script hints, and which paths
 * allow_entrypoint_scripts opens. Small helpers flatten diagnostics, evidence and resolutions to
 * strings so each row compares whole lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "ecosystems/python/entrypoint/resolve.h"
#include "fileset/virtual_files.h"

namespace tolvane::python::entrypoint {
namespace {

using Files = std::map<std::string, std::string>;

// A caller inventory with every content supplied: reads behave as on disk.
FileSet supplied(const Files& files, std::vector<std::string> listed_only = {}) {
    // Every path goes through one std::map first, so the listing comes out in path order and a
    // listed-only path that is also in files ends up with size 1.
    FileSet::VirtualParts parts;
    std::map<std::string, uint64_t> sizes;
    for (const auto& [p, text] : files) sizes[p] = text.size();
    // Listed-only paths get size 1 and no contents, standing for files that exist but cannot be
    // read.
    for (const auto& p : listed_only) sizes[p] = 1;
    for (const auto& [p, size] : sizes) parts.files.push_back({p, size});
    // Contents are given only for the supplied files, so only those can be parsed.
    for (const auto& [p, text] : files) parts.contents.emplace_back(p, text);
    return FileSet::virtual_set(std::move(parts));
}

// A module binding `app` to a FastAPI instance at module level, reused wherever a case only needs
// some app file.
const char* kApp = "from fastapi import FastAPI\napp = FastAPI()\n";

std::vector<std::string> codes(const std::vector<Diagnostic>& list) {
    std::vector<std::string> out;
    // Flattens each diagnostic to code@path, with nothing after @ when it carries no path, so a
    // pathless TL503 reads "TL503@".
    for (const Diagnostic& d : list) out.push_back(d.code + "@" + d.path.value_or(""));
    return out;
}

std::vector<std::string> evidence_rows(const std::vector<Evidence>& list) {
    std::vector<std::string> out;
    for (const Evidence& e : list) {
        // Every evidence row checked through here is expected to carry no span, so the check sits
        // in the helper rather than in each test.
        EXPECT_FALSE(e.span.has_value());
        // Rows read kind|path|detail, e.g. "app-instance|main.py|`app` bound at module level".
        out.push_back(e.kind + "|" + e.path + "|" + e.detail);
    }
    return out;
}

std::string describe(const Resolution& r) {
    // Gives "file module:attribute root=R", with " factory" appended for factories, the shape the
    // tables' resolved strings use.
    return r.file + " " + r.module + ":" + r.attribute + " root=" + record_dir(r.import_root) + (r.is_factory ? " factory" : "");
}

TEST(ValidateEntrypoint, Table) {
    struct Case {
        Files files;
        const char* dir;
        const char* entrypoint;
        const char* label;
        // "file module:attribute root=R [factory]" on success, else the codes.
        std::string resolved;
        std::vector<std::string> diagnostics;  // after the TL200 of `errors_from`
        // Names a file whose parse errors are expected first: one TL200 per error, counted at run
        // time from analyze_module so the table does not hard-code the parser's count.
        const char* errors_from = nullptr;
    };
    // Shared single-file project for the rows that only vary the entrypoint text or label.
    const Files main_app{{"main.py", kApp}};
    // Rows show the search order: the project directory first, then its src, with the first root
    // holding the module winning; pkg:app resolves to the package's __init__.py; a module outside
    // the given dir, such as top-level main.py for svc, is not found.
    const Case cases[] = {
        {main_app, "", "main:app", "hint", "main.py main:app root=.", {}},
        {main_app, "", "main:app", "tool-fastapi", "main.py main:app root=.", {}},
        // Malformed texts all fail alike, the whole text in the message.
        {main_app, "", "main", "hint", "", {"TL503@"}},
        {main_app, "", "main:", "hint", "", {"TL503@"}},
        {main_app, "", ":app", "hint", "", {"TL503@"}},
        {main_app, "", "my-app:app", "hint", "", {"TL503@"}},
        {main_app, "", "main:app:x", "hint", "", {"TL503@"}},
        {main_app, "", "pkg..mod:app", "hint", "", {"TL503@"}},
        {main_app, "", "other:app", "hint", "", {"TL503@"}},
        {main_app, "", "main:nope", "hint", "", {"TL504@"}},
        // A package given by its __init__.py; then src as the second root.
        {{{"pkg/__init__.py", kApp}}, "", "pkg:app", "hint", "pkg/__init__.py pkg:app root=.", {}},
        {{{"src/pkg/mod.py", kApp}}, "", "pkg.mod:app", "hint", "src/pkg/mod.py pkg.mod:app root=src", {}},
        {{{"pkg/mod.py", kApp}, {"src/pkg/mod.py", kApp}}, "", "pkg.mod:app", "hint",
         "pkg/mod.py pkg.mod:app root=.", {}},
        {{{"svc/src/pkg/mod.py", kApp}}, "svc", "pkg.mod:app", "hint", "svc/src/pkg/mod.py pkg.mod:app root=svc/src",
         {}},
        {{{"svc/main.py", kApp}}, "svc", "main:app", "hint", "svc/main.py main:app root=svc", {}},
        // The project directory bounds the search.
        {{{"main.py", kApp}}, "svc", "main:app", "hint", "", {"TL503@"}},
        // Factories validate without TL112; other bindings warn with TL505.
        {{{"main.py", "from fastapi import FastAPI\ndef create_app() -> FastAPI:\n    return FastAPI()\n"}}, "",
         "main:create_app", "hint", "main.py main:create_app root=. factory", {}},
        {{{"main.py", "from fastapi import FastAPI\napp = FastAPI()\nhandler = Wrapper(app)\n"}}, "",
         "main:handler", "hint", "main.py main:handler root=.", {"TL505@main.py"}},
        {{{"main.py", "import os\nif os.environ:\n    app = make()\n"}}, "", "main:app", "hint",
         "main.py main:app root=.", {"TL505@main.py"}},
        {{{"main.py", "for app in []:\n    pass\n"}}, "", "main:app", "hint", "", {"TL504@"}},
        // Syntax errors are reported whether or not the binding is found.
        {{{"main.py", "def broken(:\n    pass\nfrom fastapi import FastAPI\napp = FastAPI()\n"}}, "", "main:app", "hint",
         "main.py main:app root=.", {}, "main.py"},
        {{{"main.py", "def (:\n"}}, "", "main:app", "hint", "", {"TL504@"}, "main.py"},
    };
    for (const Case& c : cases) {
        // The trace carries the first file's text, since several rows share dir and entrypoint.
        SCOPED_TRACE(std::string(c.dir) + " " + c.entrypoint + " " + c.files.begin()->second);
        FileSet fs = supplied(c.files);
        // Any label other than "hint" is taken as a tool label; the label also appears in the
        // evidence detail checked below.
        const ResolutionKind kind = std::string_view(c.label) == "hint" ? ResolutionKind::Hint : ResolutionKind::Tool;
        Validation v = validate_entrypoint(fs, c.dir, c.entrypoint, kind);
        std::vector<std::string> want;
        if (c.errors_from) {
            size_t n = analyze_module(c.files.at(c.errors_from)).parse_errors.size();
            // Guards the row itself: a file named in errors_from must really have parse errors, or
            // the expected list would silently lose its TL200 entries.
            ASSERT_GT(n, 0u);
            want.assign(n, std::string("TL200@") + c.errors_from);
        }
        want.insert(want.end(), c.diagnostics.begin(), c.diagnostics.end());
        // An empty resolved string means validation must fail with exactly the expected codes.
        if (c.resolved.empty()) {
            ASSERT_TRUE(std::holds_alternative<std::vector<Diagnostic>>(v));
            const auto& failure = std::get<std::vector<Diagnostic>>(v);
            EXPECT_EQ(codes(failure), want);
            // Apart from parse errors, every failure diagnostic must quote the entrypoint text in
            // backticks, e.g. `main:nope` for the TL504 row.
            for (const Diagnostic& d : failure)
                if (d.code != "TL200")
                    EXPECT_NE(d.message.find(std::string("`") + c.entrypoint + "`"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Resolution>(v)) << codes(std::get<std::vector<Diagnostic>>(v))[0];
        const Resolution& r = std::get<Resolution>(v);
        EXPECT_EQ(describe(r), c.resolved);
        // Warnings such as TL505 for a non-app binding ride on a successful Resolution, after any
        // TL200s.
        EXPECT_EQ(codes(r.diagnostics), want);
        EXPECT_EQ(r.kind, kind);
        // A validated entrypoint leaves exactly one evidence row, for example
        // "config-entrypoint|main.py|validated hint entrypoint `main:app`".
        EXPECT_EQ(evidence_rows(r.evidence),
                  (std::vector<std::string>{"config-entrypoint|" + r.file + "|validated " + c.label + " entrypoint `" +
                                            c.entrypoint + "`"}));
    }
}

// main.py is listed with no contents while src/main.py binds app; the expected result is a
// pathless TL503, so the unreadable first-root file ends the lookup.
TEST(ValidateEntrypoint, UnreadableModuleFailsWithoutTryingSrc) {
    // Listed without content: the first root's file decides, src is not tried.
    FileSet fs = supplied({{"src/main.py", kApp}}, {"main.py"});
    Validation v = validate_entrypoint(fs, "", "main:app", ResolutionKind::Hint);
    ASSERT_TRUE(std::holds_alternative<std::vector<Diagnostic>>(v));
    EXPECT_EQ(codes(std::get<std::vector<Diagnostic>>(v)), (std::vector<std::string>{"TL503@"}));
}

// Expected outcome of one resolve_project row; kind defaults to Convention, the kind most rows
// expect.
struct Expected {
    std::string resolved;  // as `describe`, empty for none
    ResolutionKind kind = ResolutionKind::Convention;
    std::vector<std::string> evidence;     // the resolution's
    std::vector<std::string> diagnostics;  // the resolution's
};

TEST(ResolveProject, Layouts) {
    struct Case {
        const char* name;
        Files files;
        const char* dir;
        Expected expected;
        // project_evidence is ProjectResolution::evidence, kept apart from the resolution's own;
        // analysed_with_errors lists a file once per analysis that met its parse errors.
        std::vector<std::string> project_evidence;
        std::vector<std::string> analysed_with_errors;
        // Expected true only for the row whose main.py binds an APIRouter and no app.
        bool uses_router = false;
    };
    // A module whose only binding is a create_app function returning FastAPI; the table expects it
    // as a factory with TL112 at the file.
    const std::string factory = "from fastapi import FastAPI\n\ndef create_app() -> FastAPI:\n    return FastAPI()\n";
    // Row patterns: main.py is tried first and, binding nothing, ends the convention step; app.py
    // comes before api.py and app/main.py; within one file `app` wins, then `api`, then the
    // alphabetically smallest name, the others kept as runner-up-candidate evidence; anything
    // found only by the wider search is kind Search with TL111 at its file; a package's main.py
    // beats its __init__.py; a re-export counts from inside the package, not from another
    // top-level package.
    const Case cases[] = {
        {"main.py", {{"main.py", kApp}}, "",
         {"main.py main:app root=.", ResolutionKind::Convention, {"app-instance|main.py|`app` bound at module level"}, {}},
         {}, {}},
        {"order of conventional names", {{"app.py", kApp}, {"api.py", kApp}, {"app/main.py", kApp}}, "",
         {"app.py app:app root=.", ResolutionKind::Convention, {"app-instance|app.py|`app` bound at module level"}, {}},
         {}, {}},
        {"app/main.py, plain directory", {{"app/main.py", kApp}}, "",
         {"app/main.py main:app root=app", ResolutionKind::Convention,
          {"app-instance|app/main.py|`app` bound at module level"}, {}},
         {}, {}},
        {"app/main.py in a package", {{"app/__init__.py", ""}, {"app/main.py", kApp}}, "",
         {"app/main.py app.main:app root=.", ResolutionKind::Convention,
          {"app-instance|app/main.py|`app` bound at module level"}, {}},
         {}, {}},
        {"project in a subdirectory", {{"svc/api/main.py", kApp}, {"main.py", kApp}}, "svc/api",
         {"svc/api/main.py main:app root=svc/api", ResolutionKind::Convention,
          {"app-instance|svc/api/main.py|`app` bound at module level"}, {}},
         {}, {}},
        {"src package", {{"src/pkg/__init__.py", ""}, {"src/pkg/main.py", kApp}}, "",
         {"src/pkg/main.py pkg.main:app root=src", ResolutionKind::Search,
          {"app-instance|src/pkg/main.py|`app` bound at module level"},
          {"TL111@src/pkg/main.py"}},
         {}, {}},
        {"factory", {{"main.py", factory}}, "",
         {"main.py main:create_app root=. factory", ResolutionKind::Convention,
          {"factory-function|main.py|`create_app` bound at module level"}, {"TL112@main.py"}},
         {}, {}},
        {"runner-up", {{"main.py", "from fastapi import FastAPI\napi = FastAPI()\napp = FastAPI()\n"}}, "",
         {"main.py main:app root=.", ResolutionKind::Convention,
          {"app-instance|main.py|`app` bound at module level",
           "runner-up-candidate|main.py|`api` also bound to a FastAPI instance"},
          {}},
         {}, {}},
        {"smallest name", {{"main.py", "from fastapi import FastAPI\nzeta = FastAPI()\nalpha = FastAPI()\n"}}, "",
         {"main.py main:alpha root=.", ResolutionKind::Convention,
          {"app-instance|main.py|`alpha` bound at module level",
           "runner-up-candidate|main.py|`zeta` also bound to a FastAPI instance"},
          {}},
         {}, {}},
        {"api before others", {{"main.py", "import fastapi\nb = fastapi.FastAPI()\napi = fastapi.FastAPI()\n"}}, "",
         {"main.py main:api root=.", ResolutionKind::Convention,
          {"app-instance|main.py|`api` bound at module level",
           "runner-up-candidate|main.py|`b` also bound to a FastAPI instance"},
          {}},
         {}, {}},
        // main.py binds nothing: the convention stops there, the search goes on.
        {"convention stops at main.py", {{"main.py", "x = 1\n"}, {"app.py", kApp}}, "",
         {"app.py app:app root=.", ResolutionKind::Search, {"app-instance|app.py|`app` bound at module level"},
          {"TL111@app.py"}},
         {"filename-convention|main.py|conventional entry file exists but binds no app object; production "
          "discovery would stop here"},
         {}},
        {"re-export", {{"server/__init__.py", "from .core import app\n"}, {"server/core.py", kApp}}, "",
         {"server/__init__.py server:app root=.", ResolutionKind::Search,
          {"app-instance|server/__init__.py|re-exported from server/core.py"}, {"TL111@server/__init__.py"}},
         {}, {}},
        {"re-export under an alias, absolute, from src",
         {{"src/pkg/__init__.py", "from os import path\nfrom pkg.web.core import app as application\n"},
          {"src/pkg/web/core.py", kApp}},
         "",
         {"src/pkg/__init__.py pkg:application root=src", ResolutionKind::Search,
          {"app-instance|src/pkg/__init__.py|re-exported from src/pkg/web/core.py"},
          {"TL111@src/pkg/__init__.py"}},
         {}, {}},
        // An absolute import from another top-level package is not a re-export.
        {"foreign absolute import", {{"pkg/__init__.py", "from other.core import app\n"}, {"other/core.py", kApp}}, "",
         {}, {}, {}},
        {"package main before its __init__",
         {{"pkg/__init__.py", "from .core import app\n"}, {"pkg/core.py", kApp}, {"pkg/main.py", kApp}}, "",
         {"pkg/main.py pkg.main:app root=.", ResolutionKind::Search,
          {"app-instance|pkg/main.py|`app` bound at module level"},
          {"TL111@pkg/main.py"}},
         {}, {}},
        {"router only", {{"main.py", "from fastapi import APIRouter\nrouter = APIRouter()\n"}}, "", {},
         {"filename-convention|main.py|conventional entry file exists but binds no app object; production "
          "discovery would stop here"},
         {}, true},
        {"syntax errors before the app", {{"main.py", "def broken(:\n    pass\nfrom fastapi import FastAPI\napp = FastAPI()\n"}},
         "",
         {"main.py main:app root=.", ResolutionKind::Convention, {"app-instance|main.py|`app` bound at module level"}, {}},
         {}, {"main.py"}},
        // A file analysed in both steps reports its errors twice.
        {"syntax errors twice", {{"main.py", "def (:\n"}, {"app.py", kApp}}, "",
         {"app.py app:app root=.", ResolutionKind::Search, {"app-instance|app.py|`app` bound at module level"},
          {"TL111@app.py"}},
         {"filename-convention|main.py|conventional entry file exists but binds no app object; production "
          "discovery would stop here"},
         {"main.py", "main.py"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileSet fs = supplied(c.files);
        ProjectResolution pr = resolve_project(fs, c.dir);
        // Project evidence holds the filename-convention note when main.py exists but binds no
        // app, as in "convention stops at main.py".
        EXPECT_EQ(evidence_rows(pr.evidence), c.project_evidence);
        // Each analysis of a file reports every parse error the analysis
        // kept; the files are listed once per analysis.
        std::vector<std::string> want;
        for (const std::string& path : c.analysed_with_errors)
            for (size_t i = 0; i < analyze_module(c.files.at(path)).parse_errors.size(); ++i)
                want.push_back("TL200@" + path);
        EXPECT_EQ(codes(pr.diagnostics), want);
        EXPECT_EQ(pr.uses_router, c.uses_router);
        if (c.expected.resolved.empty()) {
            // The streamed message is built only when the check fails, that is when a resolution
            // exists, so the dereference is reached only with a value.
            EXPECT_FALSE(pr.resolution) << describe(*pr.resolution);
            continue;
        }
        ASSERT_TRUE(pr.resolution);
        const Resolution& r = *pr.resolution;
        EXPECT_EQ(describe(r), c.expected.resolved);
        EXPECT_EQ(r.kind, c.expected.kind);
        EXPECT_EQ(evidence_rows(r.evidence), c.expected.evidence);
        EXPECT_EQ(codes(r.diagnostics), c.expected.diagnostics);
    }
}

// A caller inventory listing `listed`, with `files` supplied and the given
// script patterns.
FileSet inventory(const Files& files, std::vector<std::string> listed, std::vector<std::string> patterns) {
    // Unlike supplied, emplace keeps a supplied file's real size when the path is also listed.
    std::map<std::string, uint64_t> sizes;
    for (const auto& [p, text] : files) sizes[p] = text.size();
    for (const auto& p : listed) sizes.emplace(p, 1);
    std::vector<InventoryEntry> entries;
    for (const auto& [p, size] : sizes) entries.push_back({p, size, false});
    FileSet::Contents contents(files.begin(), files.end());
    // Patterns feed the script-hint matching; the variant holds a FileSet on success and std::get
    // throws otherwise, failing the test.
    auto built = virtual_files(std::move(entries), std::move(contents), patterns, std::nullopt, 1 << 20, std::nullopt);
    return std::get<FileSet>(std::move(built));
}

std::vector<std::string> requested(FileSet& fs) {
    std::vector<std::string> out;
    // Paths the FileSet recorded as requests, in the order requests() returns them.
    for (const FileRequest& r : fs.requests()) out.push_back(r.path);
    return out;
}

TEST(ResolveProjectInventory, EveryFileTheSearchReadsIsAskedFor) {
    {
        // Hints off: the convention file and the package candidates are
        // still asked for, since the search reads them.
        FileSet fs = inventory({}, {"main.py", "pkg/__init__.py"}, {"*.py"});
        // No contents are supplied, so nothing resolves; what matters is which listed paths the
        // search touched.
        EXPECT_FALSE(resolve_project(fs, "").resolution);
        // Although *.py matches every listed file, only the two files the search reads are asked
        // for.
        EXPECT_EQ(requested(fs), (std::vector<std::string>{"main.py", "pkg/__init__.py"}));
    }
    {
        // Hints on: what a pattern names besides, and nothing the search never reads.
        FileSet fs = inventory({}, {"main.py", "pkg/__init__.py", "pkg/main.py", "tools/run.py", "web/index.js"},
                               {"run.py"});
        fs.enable_script_hints();
        EXPECT_FALSE(resolve_project(fs, "").resolution);
        // tools/run.py joins through the run.py pattern and pkg/main.py through the search, while
        // web/index.js, named by no pattern, is never requested.
        EXPECT_EQ(requested(fs), (std::vector<std::string>{"main.py", "pkg/__init__.py", "pkg/main.py",
                                                           "tools/run.py"}));
    }
    {
        // The re-export target is asked for although no pattern names it.
        FileSet fs = inventory({{"server/__init__.py", "from .core import app\n"}}, {"server/core.py"}, {});
        EXPECT_FALSE(resolve_project(fs, "").resolution);
        // server/core.py is reached only through the re-export in server/__init__.py, whose
        // contents were supplied.
        EXPECT_EQ(requested(fs), (std::vector<std::string>{"server/core.py"}));
    }
}

TEST(ResolveProjectInventory, HintsWidenTheSearch) {
    // svc/core.py is listed without content.
    const Files files{{"svc/tools/gen.py", "x = 1\n"},
                      {"svc/web/server.py", kApp},
                      {"svc/web/index.js", "const app = 1;\n"},
                      {"svc/__init__.py", "from .core import app\n"}};
    {
        FileSet fs = inventory(files, {"svc/core.py"}, {"__init__.py", "gen.py", "server.py", "*.js"});
        // With hints off nothing resolves, since the app sits only in svc/web/server.py.
        EXPECT_FALSE(resolve_project(fs, "svc").resolution);  // hints off
    }
    FileSet fs = inventory(files, {"svc/core.py"}, {"__init__.py", "gen.py", "server.py", "*.js"});
    // Hints on: the server.py pattern brings svc/web/server.py into the search, which resolves it
    // as module server with root svc/web.
    fs.enable_script_hints();
    ProjectResolution pr = resolve_project(fs, "svc");
    ASSERT_TRUE(pr.resolution);
    // The project's own __init__.py has no module name and is passed over;
    // the .js hint is not read as Python.
    EXPECT_EQ(describe(*pr.resolution), "svc/web/server.py server:app root=svc/web");
    EXPECT_EQ(pr.resolution->kind, ResolutionKind::Search);
    // gen.py binds no app and index.js is not parsed as Python, so no parse errors are reported.
    EXPECT_TRUE(pr.diagnostics.empty());
    // Nor is a re-export target of that __init__.py asked for.
    EXPECT_TRUE(requested(fs).empty());
}

// For module pkg.mod under dir, the module file and its package __init__.py are opened under both
// dir and dir/src; a text without an attribute, such as main, opens nothing.
TEST(AllowEntrypointScripts, AllowsTheModuleUnderBothRoots) {
    struct Case {
        const char* dir;
        const char* entrypoint;
        std::vector<std::string> allowed;
    };
    const Case cases[] = {
        {"", "pkg.mod:app", {"pkg/mod.py", "pkg/mod/__init__.py", "src/pkg/mod.py", "src/pkg/mod/__init__.py"}},
        {"svc", "main:app", {"svc/main.py", "svc/main/__init__.py", "svc/src/main.py", "svc/src/main/__init__.py"}},
        {"", "main", {}},
    };
    // listed holds more than any case allows, so stray reads such as other.py, or main.py for
    // pkg.mod, show whether anything beyond the allowed paths becomes a request.
    const std::vector<std::string> listed{"main.py",       "main/__init__.py", "pkg/mod.py",
                                          "pkg/mod/__init__.py", "src/main.py",     "src/pkg/mod.py",
                                          "src/pkg/mod/__init__.py", "svc/main.py", "svc/main/__init__.py",
                                          "svc/src/main.py", "svc/src/main/__init__.py", "other.py"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entrypoint);
        std::vector<InventoryEntry> entries;
        for (const auto& p : listed) entries.push_back({p, 1, false});
        // listed ends with other.py out of order, so entries are sorted by path before the set is
        // built.
        std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.path < b.path; });
        // No contents and no patterns, so the requests checked below are expected to match exactly
        // what allow_entrypoint_scripts opened.
        FileSet fs = std::get<FileSet>(virtual_files(entries, {}, {}, std::nullopt, 100, std::nullopt));
        allow_entrypoint_scripts(fs, c.dir, c.entrypoint);
        // Reads every listed path; the request list then shows which of them were allowed.
        for (const auto& p : listed) fs.read_str(p);
        std::vector<std::string> asked;
        for (const FileRequest& r : fs.requests()) asked.push_back(r.path);
        std::vector<std::string> want = c.allowed;
        // Sorting the expectation lets cases list allowed paths in any order.
        std::sort(want.begin(), want.end());
        EXPECT_EQ(asked, want);
    }
}

}  // namespace
}  // namespace tolvane::python::entrypoint
