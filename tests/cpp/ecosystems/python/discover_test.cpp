/*
 * Checks Python project discovery over in-memory repositories built by testing::repo. discover
 * decides which directories hold a project. analyze_project reads one directory into a Project
 * with its package manager, application flag, diagnostics, Python pins, framework evidence and
 * declared dependencies. Two helpers flatten results into strings, so a whole vector compares in
 * one assertion.
 */
#include "ecosystems/python/discover.h"

#include <gtest/gtest.h>

#include "testing/python_repo.h"

namespace tolvane::python {
namespace {

using testing::repo;

// Project directories in returned order; the cases expect them sorted, with the root `""` first.
std::vector<std::string> dirs(const std::vector<Project>& projects) {
    std::vector<std::string> out;
    for (const Project& p : projects) out.push_back(p.dir);
    return out;
}

// Renders each diagnostic as `code path message`, with `-` when it has no path.
std::vector<std::string> codes(const std::vector<Diagnostic>& list) {
    std::vector<std::string> out;
    for (const Diagnostic& d : list) out.push_back(d.code + " " + d.path.value_or("-") + " " + d.message);
    return out;
}

// Manifests below a non-root project belong to it: `a/b/requirements.txt` stays in `a`, and
// `b/c/d/setup.py` stays in `b`. A directory under the root with its own manifest is a project of
// its own, as with `worker` and `svc`. A loose .py file makes the root a project, while a README
// alone makes none.
TEST(Discover, WhichDirectoriesAreProjects) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {{"tools/run.py"}, {""}},
        {{"README.md"}, {}},
        {{"pyproject.toml", "worker/requirements.txt"}, {"", "worker"}},
        {{"api/pyproject.toml", "api/tests/requirements.txt", "api/setup.py"}, {"api"}},
        {{"api/pyproject.toml", "api2/Pipfile"}, {"api", "api2"}},
        {{"requirements.txt", "svc/setup.py", "svc/Pipfile", "x.py"}, {"", "svc"}},
        {{"a/pyproject.toml", "b/pyproject.toml", "a/b/requirements.txt", "b/c/d/setup.py", "c/requirements.txt"},
         {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> files;
        // Contents are empty, so only file names decide here.
        for (const std::string& f : c.files) files[f] = "";
        FileSet fs = repo(files);
        EXPECT_EQ(dirs(discover(fs, std::nullopt, "", std::nullopt)), c.want) << c.files[0];
    }
}

TEST(Discover, OnlyPythonFileGivesRootProjectWithoutManager) {
    FileSet fs = repo({{"tools/run.py", "print()\n"}});
    std::vector<Project> projects = discover(fs, std::nullopt, "", std::nullopt);
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(projects[0].dir, "");
    ASSERT_TRUE(projects[0].dependencies);
    EXPECT_EQ(projects[0].dependencies->ecosystem, "python");
    EXPECT_FALSE(projects[0].dependencies->package_manager);
    EXPECT_TRUE(projects[0].is_application);
}

// The root `""` matches only origin `""`. Any other directory matches an origin equal to it or
// below it at a `/` boundary, so `api2` is not inside `api`.
TEST(OriginMatches, Table) {
    struct Case {
        const char* origin;
        const char* dir;
        bool want;
    };
    const Case cases[] = {
        {"", "", true},           {"api", "", false},           {"api", "api", true},
        {"api/src", "api", true}, {"api/src", "api/src", true}, {"api2", "api", false}, {"api", "api/src", false},
        {"", "api", false},
    };
    for (const Case& c : cases) EXPECT_EQ(origin_matches(c.origin, c.dir), c.want) << c.origin << " " << c.dir;
}

// Poetry markers win over a Pipfile, and PDM is found by a pdm key under `[tool]` or by its build
// backend. A Pipfile beats a pyproject with another backend. `[project]` or an inline script block
// gives uv, and a `requirements-*.txt` gives pip. setup.py alone gives no manager, and even the
// unterminated `[project` beside requirements.txt gives uv. TL306 is expected exactly in the
// poetry, pdm and pipenv cases here.
TEST(PackageManager, DecisionList) {
    struct Case {
        std::map<std::string, std::string> files;
        const char* want;  // nullptr: absent
        bool tl306;
    };
    const Case cases[] = {
        {{{"pyproject.toml", "[project]\n[tool.poetry]\n"}, {"Pipfile", ""}}, "poetry", true},
        {{{"pyproject.toml", "[project]\n[build-system]\nbuild-backend = 'poetry.core.masonry.api'\n"}}, "poetry", true},
        {{{"pyproject.toml", "[project]\n[tool]\npdm = 1\n"}}, "pdm", true},
        {{{"pyproject.toml", "[project]\n[build-system]\nbuild-backend = 'pdm.backend'\n"}}, "pdm", true},
        {{{"pyproject.toml", "[project]\n[build-system]\nbuild-backend = 'hatchling.build'\n"}, {"Pipfile", ""}}, "pipenv", true},
        {{{"Pipfile", ""}, {"requirements.txt", ""}}, "pipenv", true},
        {{{"pyproject.toml", "[project"}, {"requirements.txt", ""}}, "uv", false},
        {{{"pyproject.toml", "[project]\n"}}, "uv", false},
        {{{"tool.py", "# /// script\n# ///\n"}, {"setup.py", ""}}, "uv", false},
        {{{"requirements-dev.txt", ""}, {"setup.py", ""}}, "pip", false},
        {{{"setup.py", ""}}, nullptr, false},
    };
    for (const Case& c : cases) {
        FileSet fs = repo(c.files);
        Project p = analyze_project(fs, "", std::nullopt);
        const char* label = c.files.begin()->second.c_str();
        EXPECT_EQ(p.dependencies->package_manager, c.want ? std::optional<std::string>(c.want) : std::nullopt) << label;
        bool has = std::any_of(p.diagnostics.begin(), p.diagnostics.end(), [](const Diagnostic& d) { return d.code == "TL306"; });
        EXPECT_EQ(has, c.tl306) << label;
    }
}

// A `[tool.uv.workspace]` table needs no `[project]` table and marks a non-application; a
// pyproject with neither table gets TL202 yet stays an application.
TEST(AnalyzeProject, WorkspaceRootsAndMissingProjectTable) {
    FileSet fs = repo({{"ws/pyproject.toml", "[tool.uv.workspace]\n"}, {"plain/pyproject.toml", "[tool.black]\n"}});
    Project ws = analyze_project(fs, "ws", std::nullopt);
    EXPECT_FALSE(ws.is_application);
    EXPECT_TRUE(ws.diagnostics.empty());
    Project plain = analyze_project(fs, "plain", std::nullopt);
    EXPECT_TRUE(plain.is_application);
    EXPECT_EQ(codes(plain.diagnostics),
              std::vector<std::string>{
                  "TL202 plain/pyproject.toml pyproject.toml has no [project] table (and is not a workspace root)"});
}

// TL300 needs a file named exactly requirements.txt plus a non-empty dependency list in
// pyproject.toml; requirements-dev.txt or `dependencies = []` raise nothing.
TEST(AnalyzeProject, Tl300OnlyBesideRequirementsTxt) {
    FileSet with = repo({{"pyproject.toml", "[project]\ndependencies = ['flask']\n"}, {"requirements.txt", "flask\n"}});
    EXPECT_EQ(codes(analyze_project(with, "", std::nullopt).diagnostics),
              std::vector<std::string>{"TL300 . both pyproject.toml and requirements.txt declare dependencies at the same root"});
    FileSet dev = repo({{"pyproject.toml", "[project]\ndependencies = ['flask']\n"}, {"requirements-dev.txt", "x\n"}});
    EXPECT_TRUE(analyze_project(dev, "", std::nullopt).diagnostics.empty());
    FileSet empty = repo({{"pyproject.toml", "[project]\ndependencies = []\n"}, {"requirements.txt", "x\n"}});
    EXPECT_TRUE(analyze_project(empty, "", std::nullopt).diagnostics.empty());
}

TEST(AnalyzeProject, ContradictoryPins) {
    FileSet fs = repo({
        {"a/pyproject.toml", "[project]\nrequires-python = '>=3.11'\n"},
        {"a/.python-version", "v3.10\n3.12\nsystem\n"},
        {"b/pyproject.toml", "[project]\nrequires-python = 'not a specifier'\n"},
        {"b/.python-version", "2.7\n"},
        {".tool-versions", "python 3.9 3.13.0rc1\n"},
        {"c/pyproject.toml", "[project]\nrequires-python = '>=3.10,<3.14'\n"},
    });
    // Each contradicting pin has its own diagnostic; "system" is no version.
    EXPECT_EQ(codes(analyze_project(fs, "a", std::nullopt).diagnostics),
              (std::vector<std::string>{
                  "TL700 a contradictory Python version pins: .tool-versions pins 3.9 but requires-python is >=3.11",
                  "TL700 a contradictory Python version pins: a/.python-version pins v3.10 but requires-python is >=3.11"}));
    EXPECT_TRUE(analyze_project(fs, "b", std::nullopt).diagnostics.empty());
    EXPECT_EQ(codes(analyze_project(fs, "c", std::nullopt).diagnostics),
              std::vector<std::string>{
                  "TL700 c contradictory Python version pins: .tool-versions pins 3.9 but requires-python is >=3.10,<3.14"});
}

// a.py's block has no requires-python, so the value comes from b.py and c.py's `>=3.13` is
// ignored; the inline script also makes the manager uv.
TEST(AnalyzeProject, RequiresPythonFromFirstInlineScriptThatHasOne) {
    FileSet fs = repo({
        {"a.py", "# /// script\n# dependencies = ['rich']\n# ///\n"},
        {"b.py", "# /// script\n# requires-python = '>=3.12'\n# ///\n"},
        {"c.py", "# /// script\n# requires-python = '>=3.13'\n# ///\n"},
    });
    Project p = analyze_project(fs, "", std::nullopt);
    EXPECT_EQ(p.requires_python, ">=3.12");
    EXPECT_EQ(p.dependencies->package_manager, "uv");
}

// manage.py setting DJANGO_SETTINGS_MODULE makes django a primary when no dependency names it.
// setup.py is only string-scanned: its flask mention is recorded as evidence but does not make
// flask a primary. gunicorn in requirements.txt is not a primary either.
TEST(AnalyzeProject, DjangoByManagePyOrDependencyAndFlaskBySetupMention) {
    FileSet marker = repo({{"requirements.txt", "gunicorn\n"},
                           {"manage.py", "os.environ.setdefault('DJANGO_SETTINGS_MODULE', 'site.settings')\n"},
                           {"setup.py", "setup(install_requires=['flask'])\n"}});
    Project p = analyze_project(marker, "", std::nullopt);
    EXPECT_EQ(p.primaries, std::vector<std::string>{"django"});
    ASSERT_EQ(p.evidence.size(), 2u);
    EXPECT_EQ(p.evidence[0].path, "manage.py");
    EXPECT_EQ(p.evidence[0].detail, "manage.py sets DJANGO_SETTINGS_MODULE");
    EXPECT_EQ(p.evidence[1].path, "setup.py");
    EXPECT_EQ(p.evidence[1].detail, "setup.py mentions flask (string scan; not executed)");

    // With the dependency declared, manage.py is no evidence.
    FileSet declared = repo({{"requirements.txt", "Django>=4\nFlask\n"},
                             {"manage.py", "os.environ['DJANGO_SETTINGS_MODULE'] = 'x'\n"}});
    Project q = analyze_project(declared, "", std::nullopt);
    EXPECT_EQ(q.primaries, (std::vector<std::string>{"django", "flask"}));
    // Two primaries make TL101 only once the application has all its units.
    EXPECT_TRUE(q.diagnostics.empty());
    ASSERT_EQ(q.evidence.size(), 2u);
    EXPECT_EQ(q.evidence[0].kind, "dependency-declared");
    EXPECT_EQ(q.evidence[0].detail, "Django>=4 in `project`");
}

// The name comes from `[tool.poetry]`, and Poetry settings make poetry the manager despite the
// Pipfile. Declared entries sort by name, then by source path, with `Flask` read as `flask`;
// manifests sort by path.
TEST(AnalyzeProject, DependenciesSortedByNameThenSourceAndNameFallbacks) {
    FileSet fs = repo({
        {"pyproject.toml", "[tool.poetry]\nname = 'poetry-name'\n[tool.poetry.dependencies]\nflask = '*'\n"},
        {"requirements.txt", "Flask\nalpha\n"},
        {"Pipfile", "[packages]\nflask = '*'\n"},
    });
    Project p = analyze_project(fs, "", std::nullopt);
    EXPECT_EQ(p.name, "poetry-name");
    std::vector<std::string> got;
    for (const DeclaredDep& d : p.dependencies->declared) got.push_back(d.name + "@" + d.source.path);
    EXPECT_EQ(got, (std::vector<std::string>{"alpha@requirements.txt", "flask@Pipfile", "flask@pyproject.toml",
                                             "flask@requirements.txt"}));
    EXPECT_EQ(p.dependencies->package_manager, "poetry");
    std::vector<std::string> manifests;
    for (const ManifestRef& m : p.dependencies->manifests) manifests.push_back(m.path);
    EXPECT_EQ(manifests, (std::vector<std::string>{"Pipfile", "pyproject.toml", "requirements.txt"}));
}

// A dependencies field of the wrong type is reported as TL201 with its field path, yet
// requirements.txt is still read and gives flask as primary.
TEST(AnalyzeProject, UnparsablePyprojectStillCountsOtherManifests) {
    FileSet fs = repo({{"pyproject.toml", "[project]\ndependencies = 'flask'\n"}, {"requirements.txt", "flask\n"}});
    Project p = analyze_project(fs, "", std::nullopt);
    EXPECT_EQ(p.primaries, std::vector<std::string>{"flask"});
    EXPECT_EQ(codes(p.diagnostics),
              std::vector<std::string>{"TL201 pyproject.toml pyproject.toml is not valid TOML: project.dependencies: "
                                       "expected an array of strings, found a string"});
    EXPECT_TRUE(p.is_application);
}

}  // namespace
}  // namespace tolvane::python
