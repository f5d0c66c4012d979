/*
 * Checks the pyproject.toml reader at three levels. parse_pyproject turns TOML text into a
 * PyProject or an error string. pyproject_deps flattens a parsed file into DeclaredDep rows
 * labelled by group. load_pyproject reads a path from a FileSet and reports failures as TL201 or
 * TL801 diagnostics. The helpers parsed, error_of and deps_of unwrap the variant result, so each
 * test can state its expectation in a single comparison.
 */
#include "ecosystems/python/manifest/pyproject.h"

#include <gtest/gtest.h>

#include "testing/python_repo.h"

namespace tolvane::python {
namespace {

PyProject parsed(std::string_view text) {
    auto result = parse_pyproject(text);
    // ADD_FAILURE does not stop the test, so the caller still gets a value back (an empty
    // PyProject on failure), and later assertions report their own mismatches next to the logged
    // input text.
    if (auto* error = std::get_if<std::string>(&result)) ADD_FAILURE() << *error << "\n" << text;
    return std::holds_alternative<PyProject>(result) ? std::get<PyProject>(result) : PyProject{};
}

// Gives "<parsed>" when parsing succeeds, so a comparison against an expected message fails with a
// readable value instead of an empty string.
std::string error_of(std::string_view text) {
    auto result = parse_pyproject(text);
    return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "<parsed>";
}

// (name, group) of each dependency, in order.
std::vector<std::pair<std::string, std::string>> deps_of(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    // Every row must carry the manifest path passed in, here "api/pyproject.toml", as its source
    // path.
    for (const DeclaredDep& d : pyproject_deps(parsed(text), "api/pyproject.toml")) {
        EXPECT_EQ(d.source.path, "api/pyproject.toml");
        out.emplace_back(d.name, d.group);
    }
    return out;
}

// Each case puts one wrongly typed value under a key the parser checks, and the whole parse fails.
// The message names the dotted key path, then the expected and the found type. An array element
// adds its index: in ['a', 2] the element at index 1 is an integer, so the path is
// project.dependencies[1]. A key containing a dot is quoted in the path.
TEST(ParsePyproject, WrongTypesFailTheWholeFileNamingKeyAndType) {
    const std::pair<const char*, const char*> cases[] = {
        {"[project]\ndependencies = 'flask'", "project.dependencies: expected an array of strings, found a string"},
        {"[project]\ndependencies = ['a', 2]", "project.dependencies[1]: expected a string, found an integer"},
        {"[project]\nname = 1", "project.name: expected a string, found an integer"},
        {"[project]\nrequires-python = ['>=3']", "project.requires-python: expected a string, found an array"},
        {"project = 1", "project: expected a table, found an integer"},
        {"[project.optional-dependencies]\n\"a.b\" = 'x'",
         "project.optional-dependencies.\"a.b\": expected an array of strings, found a string"},
        {"[project]\noptional-dependencies = []", "project.optional-dependencies: expected a table, found an array"},
        {"[tool]\nfastapi = 'main:app'", "tool.fastapi: expected a table, found a string"},
        {"[tool.fastapi]\nentrypoint = true", "tool.fastapi.entrypoint: expected a string, found a boolean"},
        {"[tool.uv.workspace]\nmembers = ['a', 1.5]", "tool.uv.workspace.members[1]: expected a string, found a float"},
        {"[tool.uv.workspace]\nexclude = 'x'", "tool.uv.workspace.exclude: expected an array of strings, found a string"},
        {"[tool.uv]\nworkspace = []", "tool.uv.workspace: expected a table, found an array"},
        {"[tool.uv]\ndev-dependencies = {}", "tool.uv.dev-dependencies: expected an array of strings, found a table"},
        {"[tool.uv]\nsources = []", "tool.uv.sources: expected a table, found an array"},
        {"[tool]\nuv = 3", "tool.uv: expected a table, found an integer"},
        {"[tool]\npoetry = 'x'", "tool.poetry: expected a table, found a string"},
        {"tool = []", "tool: expected a table, found an array"},
        {"dependency-groups = 1", "dependency-groups: expected a table, found an integer"},
        {"[build-system]\nbuild-backend = 1979-05-27", "build-system.build-backend: expected a string, found a date or time"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << text;
}

TEST(ParsePyproject, SyntaxErrorsCarryLineAndColumn) {
    std::string error = error_of("[project]\nname = \n");
    EXPECT_NE(error.find("(line 2, column"), std::string::npos) << error;
}

// Keys outside the checked set may hold any type without failing the parse, and their subtrees are
// still stored, as the presence checks show. The dependency-groups table itself is type-checked
// (see "dependency-groups = 1" above), but its entries are not, so dev = 'not an array' passes
// here.
TEST(ParsePyproject, UnlistedKeysAndGenericSubtreesAreNotValidated) {
    PyProject p = parsed(
        "[build-system]\nrequires = 5\n[project]\nversion = 3\n[tool.black]\nx = [1, {a = 2}]\n"
        "[tool]\npdm = 'anything'\n[tool.uv]\ndefault-groups = 7\n[tool.poetry]\nname = 1\n"
        "[dependency-groups]\ndev = 'not an array'\n");
    ASSERT_TRUE(p.tool);
    EXPECT_TRUE(p.tool->pdm);
    EXPECT_TRUE(p.tool->uv->default_groups);
    EXPECT_TRUE(p.dependency_groups);
}

// An empty [tool.uv.workspace] table is present with members unset, which is not the same as
// having no table at all. A file with only this table has no project. The second parse shows
// members and exclude kept as written.
TEST(ParsePyproject, EmptyWorkspaceTableIsPresent) {
    PyProject p = parsed("[tool.uv.workspace]\n");
    ASSERT_TRUE(p.tool && p.tool->uv && p.tool->uv->workspace);
    EXPECT_FALSE(p.tool->uv->workspace->members);
    EXPECT_FALSE(p.project);
    PyProject q = parsed("[tool.uv.workspace]\nmembers = ['packages/*']\nexclude = ['packages/old']\n");
    EXPECT_EQ(*q.tool->uv->workspace->members, std::vector<std::string>{"packages/*"});
    EXPECT_EQ(*q.tool->uv->workspace->exclude, std::vector<std::string>{"packages/old"});
}

// Expected order: project dependencies first; then optional groups sorted by name (cli before
// web); then dependency groups, with a group's own strings ahead of what its includes bring; then
// uv dev-dependencies, Poetry main, Poetry dev, Poetry groups, PDM dependencies labelled
// "project", and PDM dev groups. Names are normalized, so Flask becomes flask. Entries that are
// not plain requirement strings yield nothing: "-e .", the git URL, {other = 1}, 5, 3, a non-array
// PDM group and a non-table Poetry group.
TEST(PyprojectDeps, OrderAndLabels) {
    auto deps = deps_of(R"(
[project]
dependencies = ["Flask>=2; python_version>'3.8'", "-e .", "git+ssh://x"]
[project.optional-dependencies]
web = ["a"]
cli = ["b"]
[dependency-groups]
test = ["pytest"]
dev = [{include-group = "test"}, "pytest-cov", {other = 1}, 5]
[tool.uv]
dev-dependencies = ["ruff"]
[tool.poetry.dependencies]
python = "^3.11"
Django = "*"
[tool.poetry.dev-dependencies]
black = "*"
[tool.poetry.group.docs.dependencies]
mkdocs = "*"
[tool.poetry.group.broken]
dependencies = "x"
[tool.pdm]
dependencies = ["pdm-main", 3]
[tool.pdm.dev-dependencies]
lint = ["flake8"]
test = "not an array"
)");
    std::vector<std::pair<std::string, std::string>> want = {
        {"flask", "project"},          {"b", "optional:cli"},       {"a", "optional:web"},
        {"pytest-cov", "group:dev"},   {"pytest", "group:dev"},     {"pytest", "group:test"},
        {"ruff", "dev"},               {"django", "poetry:main"},   {"black", "poetry:dev"},
        {"mkdocs", "poetry:group:docs"}, {"pdm-main", "project"},   {"flake8", "pdm:group:lint"},
    };
    EXPECT_EQ(deps, want);
}

// The text after ";" becomes markers, and the specifier keeps only ">=2" once the name is split
// off.
TEST(PyprojectDeps, FirstDependencyOfTheWorkedExample) {
    auto list = pyproject_deps(parsed("[project]\ndependencies = [\"Flask>=2; python_version>'3.8'\"]"), "pyproject.toml");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].specifier, ">=2");
    EXPECT_EQ(list[0].markers, "python_version>'3.8'");
}

// Expansion must end even though a and b include each other, c includes itself, and "missing"
// names no group. Each reachable name appears once per group. Group b lists z (reached through c)
// before x (reached through a). Mixed_Case yields no rows, because "mixed-case" is not an exact
// key.
TEST(PyprojectDeps, GroupIncludesTerminateOnCyclesAndMissingGroups) {
    auto deps = deps_of(R"(
[dependency-groups]
a = ["x", {include-group = "b"}, {include-group = "missing"}]
b = ["y", {include-group = "a"}, {include-group = "c"}]
c = ["z", {include-group = "c"}]
Mixed_Case = [{include-group = "mixed-case"}]
)");
    std::vector<std::pair<std::string, std::string>> want = {
        // "Mixed_Case" sorts first; its include is looked up by exact key.
        {"x", "group:a"}, {"y", "group:a"}, {"z", "group:a"},
        {"y", "group:b"}, {"z", "group:b"}, {"x", "group:b"},
        {"z", "group:c"},
    };
    EXPECT_EQ(deps, want);
}

// In Poetry tables the key is the package name. "Python" is skipped whatever its case. A table
// value adds nothing beyond the name, so specifier and extras stay empty. raw keeps the key as
// written, while name is normalized.
TEST(PyprojectDeps, PoetryKeysOnlyAndPythonSkipped) {
    auto list = pyproject_deps(parsed("[tool.poetry.dependencies]\nPython = '^3'\nDjango = {version = '4', extras = ['x']}"),
                               "pyproject.toml");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "django");
    EXPECT_EQ(list[0].raw, "Django");
    EXPECT_EQ(list[0].specifier, "");
    EXPECT_TRUE(list[0].extras.empty());
    EXPECT_EQ(list[0].group, "poetry:main");
}

// Three outcomes. Invalid TOML gives one TL201 diagnostic at the file's path and no parsed value.
// A valid file gives no diagnostics. A path passed in the second repo argument without content
// gives neither a diagnostic nor a value.
TEST(LoadPyproject, DiagnosticsForUnreadableParseErrorAndPending) {
    FileSet fs = testing::repo({{"bad/pyproject.toml", "[project"}, {"ok/pyproject.toml", "[project]\nname='x'"}},
                               {"pending/pyproject.toml"});
    LoadedPyProject bad = load_pyproject(fs, "bad/pyproject.toml");
    ASSERT_EQ(bad.diagnostics.size(), 1u);
    EXPECT_EQ(bad.diagnostics[0].code, "TL201");
    EXPECT_EQ(bad.diagnostics[0].path, "bad/pyproject.toml");
    // rfind with start position 0 returns 0 only when the message begins with the quoted prefix.
    EXPECT_EQ(bad.diagnostics[0].message.rfind("pyproject.toml is not valid TOML: ", 0), 0u);
    EXPECT_FALSE(bad.pyproject);

    LoadedPyProject ok = load_pyproject(fs, "ok/pyproject.toml");
    EXPECT_TRUE(ok.diagnostics.empty());
    EXPECT_EQ(ok.pyproject->project->name, "x");

    LoadedPyProject pending = load_pyproject(fs, "pending/pyproject.toml");
    EXPECT_TRUE(pending.diagnostics.empty());
    EXPECT_FALSE(pending.pyproject);
}

TEST(LoadPyproject, NonUtf8IsTl801WithTheCallersCap) {
    // The third repo argument is the parse cap, and the TL801 message is expected to quote it back
    // as 4096 bytes.
    FileSet fs = testing::repo({{"pyproject.toml", "name = '\xff'"}}, {}, 4096);
    LoadedPyProject loaded = load_pyproject(fs, "pyproject.toml");
    ASSERT_EQ(loaded.diagnostics.size(), 1u);
    EXPECT_EQ(loaded.diagnostics[0].code, "TL801");
    EXPECT_EQ(loaded.diagnostics[0].message,
              "filesystem entry was omitted: pyproject.toml is unreadable, non-UTF-8, or exceeds the 4096-byte parse cap");
}

TEST(LoadPyproject, DeepDottedKeyIsTl201NotACrash) {
    // The key is "a" followed by 50000 ".a" parts, about 100 KB. The 1 << 22 cap lets it reach the
    // parser, which must report a positioned TL201 instead of failing outright.
    std::string key = "a";
    for (int i = 0; i < 50000; ++i) key += ".a";
    FileSet fs = testing::repo({{"pyproject.toml", key + " = 1\n"}}, {}, 1 << 22);
    LoadedPyProject loaded = load_pyproject(fs, "pyproject.toml");
    ASSERT_EQ(loaded.diagnostics.size(), 1u);
    EXPECT_EQ(loaded.diagnostics[0].code, "TL201");
    EXPECT_NE(loaded.diagnostics[0].message.find("(line 1, column "), std::string::npos);
}

}  // namespace
}  // namespace tolvane::python
