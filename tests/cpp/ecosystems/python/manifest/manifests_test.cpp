/*
 * Tests parsing of Python dependency manifests: requirements files with includes, comments,
 * options and line continuations; group labels taken from file names; include cycles and the depth
 * limit; Pipfile tables; inline script metadata blocks; the quoted-name scan of setup.py; and the
 * discovery of project files under a directory. Results are flattened to four strings per
 * dependency so whole lists compare in one assertion.
 */
#include "ecosystems/python/manifest/manifests.h"

#include <gtest/gtest.h>

#include "testing/python_repo.h"

namespace tolvane::python {
namespace {

using testing::repo;

// Equality is defaulted over all four fields, and the stream operator below lets gtest print both
// sides when a list comparison fails.
struct Dep {
    std::string name;
    std::string specifier;
    std::string group;
    std::string path;
    bool operator==(const Dep&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Dep& d) {
    return os << "{" << d.name << " '" << d.specifier << "' " << d.group << " " << d.path << "}";
}

std::vector<Dep> flat(const std::vector<DeclaredDep>& deps) {
    std::vector<Dep> out;
    for (const DeclaredDep& d : deps) out.push_back({d.name, d.specifier, d.group, d.source.path});
    return out;
}

// Reads all the given top files through one call and appends what they declare, so shared or
// cyclic includes are handled across every top file.
std::vector<Dep> requirements(FileSet& fs, std::vector<std::string> files) {
    std::vector<DeclaredDep> out;
    requirements_project_deps(fs, files, out);
    return flat(out);
}

// Names are lowercased (Django becomes django). " #web" is dropped as a comment, but "#web" with
// no space before it stays in the specifier. An editable VCS line yields its egg name. "-e .",
// index and constraint options, local paths and URLs yield nothing. A backslash continuation
// ending in CRLF is joined. base.txt, reached twice, contributes django once, and each include's
// rows appear where the include stands.
TEST(Requirements, IncludesCommentsOptionsAndContinuations) {
    FileSet fs = repo({
        {"requirements.txt",
         "-r base.txt\n"
         "flask>=2 #web\n"
         "gunicorn>=2#web\n"
         "# comment\n"
         "  \n"
         "-e git+ssh://host/repo.git#egg=mypkg&subdirectory=x\n"
         "-e .\n"
         "--index-url https://example.org\n"
         "-c constraints.txt\n"
         "./local\n"
         "https://x/y.whl\n"
         "requests \\\n  >=2.0\r\n"
         "--requirement   nested/extra.txt\n"},
        {"base.txt", "Django==4.2\n"},
        {"nested/extra.txt", "-r ../base.txt\nrich"},
    });
    std::vector<Dep> want = {
        {"django", "==4.2", "project", "base.txt"},
        {"flask", ">=2", "project", "requirements.txt"},
        {"gunicorn", ">=2#web", "project", "requirements.txt"},
        {"mypkg", "", "project", "requirements.txt"},
        {"requests", ">=2.0", "project", "requirements.txt"},
        {"rich", "", "project", "nested/extra.txt"},
    };
    EXPECT_EQ(requirements(fs, {"requirements.txt"}), want);
}

// Plain requirements.txt, requirements-testing.txt and requirements/development.txt map to
// "project", while the other names map to "group:" plus the full path.
TEST(Requirements, GroupLabelsFollowTheFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"requirements-dev.txt", "group:requirements-dev.txt"},
        {"test_requirements.txt", "group:test_requirements.txt"},
        {"api/requirements/DOCS.txt", "group:api/requirements/DOCS.txt"},
        {"requirements/development.txt", "project"},
        {"requirements.txt", "project"},
        {"requirements-testing.txt", "project"},
        {"lint.txt", "group:lint.txt"},
    };
    for (const auto& [path, label] : cases) {
        FileSet fs = repo({{path, "pkg\n"}});
        auto got = requirements(fs, {path});
        ASSERT_EQ(got.size(), 1u) << path;
        EXPECT_EQ(got[0].group, label) << path;
    }
}

TEST(Requirements, NormalisedIncludePathsCyclesAndDepth) {
    // dev.txt includes ../requirements.txt, which includes requirements/dev.txt again; the two
    // spellings must resolve to the same file so the cycle stops.
    FileSet fs = repo({
        {"api/requirements/dev.txt", "-r ../requirements.txt\npytest\n"},
        {"api/requirements.txt", "-r requirements/dev.txt\nflask\n"},
        {"a.txt", "-r b.txt\none\n"},
        {"b.txt", "-r a.txt\ntwo\n"},
        {"c0.txt", "-r c1.txt\nd0\n"},
        {"c1.txt", "-r c2.txt\nd1\n"},
        {"c2.txt", "-r c3.txt\nd2\n"},
        {"c3.txt", "-r c4.txt\nd3\n"},
        {"c4.txt", "-r c5.txt\nd4\n"},
        {"c5.txt", "-r c6.txt\nd5\n"},
        {"c6.txt", "d6\n"},
    });
    std::vector<Dep> want = {
        {"flask", "", "project", "api/requirements.txt"},
        {"pytest", "", "group:api/requirements/dev.txt", "api/requirements/dev.txt"},
    };
    auto got = requirements(fs, {"api/requirements/dev.txt"});
    std::sort(got.begin(), got.end(), [](const Dep& a, const Dep& b) { return a.name < b.name; });
    EXPECT_EQ(got, want);

    // a.txt is read first and expands b.txt in place, so "two" precedes "one"; b.txt's include of
    // a.txt is skipped, and b.txt, also given as a top file, is not read again.
    std::vector<Dep> cycle = {{"two", "", "project", "b.txt"}, {"one", "", "project", "a.txt"}};
    EXPECT_EQ(requirements(fs, {"a.txt", "b.txt"}), cycle);

    std::vector<std::string> names;
    for (const Dep& d : requirements(fs, {"c0.txt"})) names.push_back(d.name);
    // Five levels of includes below the top file; the sixth is cut off.
    EXPECT_EQ(names, (std::vector<std::string>{"d5", "d4", "d3", "d2", "d1", "d0"}));
}

TEST(Requirements, MissingAndUnreadableFilesContributeNothing) {
    // gone.txt does not exist, and bad.txt holds a byte that is not valid UTF-8, so only the top
    // file's own line survives.
    FileSet fs = repo({{"requirements.txt", "-r gone.txt\n-r bad.txt\nok\n"}, {"bad.txt", "x\xff\n"}});
    EXPECT_EQ(requirements(fs, {"requirements.txt"}), (std::vector<Dep>{{"ok", "", "project", "requirements.txt"}}));
}

TEST(Pipfile, KeysOfPackagesAndDevPackages) {
    // Packages map to "project" and dev-packages to "dev". The requires table adds nothing, names
    // are lowercased, and django precedes requests though declared after it.
    auto deps = flat(pipfile_deps("[packages]\nrequests = '*'\nDjango = {version = '*'}\n[dev-packages]\npytest = '*'\n"
                                  "[requires]\npython_version = '3.11'\n",
                                  "Pipfile"));
    std::vector<Dep> want = {{"django", "", "project", "Pipfile"},
                             {"requests", "", "project", "Pipfile"},
                             {"pytest", "", "dev", "Pipfile"}};
    EXPECT_EQ(deps, want);
    // Malformed TOML, and a `packages` key that is not a table, both yield no dependencies.
    EXPECT_TRUE(pipfile_deps("[packages\nx = 1", "Pipfile").empty());
    EXPECT_TRUE(pipfile_deps("packages = ['a']", "Pipfile").empty());
}

TEST(InlineScript, Blocks) {
    const char* good =
        "#!/usr/bin/env python\n"
        "# /// script\n"
        "# requires-python = \">=3.12\"\n"
        "# dependencies = [\n"
        "#   \"rich\",\n"
        "#   5,\n"
        "# ]\n"
        "# ///\n"
        "import rich\n";
    // The non-string entry 5 is skipped, leaving only "rich", and requires-python is read from the
    // same block.
    InlineScript found = inline_script_deps(good, "tool.py");
    ASSERT_EQ(found.dependencies.size(), 1u);
    EXPECT_EQ(found.dependencies[0].name, "rich");
    EXPECT_EQ(found.dependencies[0].group, "project");
    EXPECT_EQ(found.dependencies[0].source.path, "tool.py");
    EXPECT_EQ(found.requires_python, ">=3.12");

    // A blank line inside the block spoils it whole.
    InlineScript blank = inline_script_deps("# /// script\n# dependencies = ['rich']\n\n# ///\n", "t.py");
    EXPECT_TRUE(blank.dependencies.empty());
    EXPECT_FALSE(blank.requires_python);

    // A block never closed runs to the end of the text, and a final line feed
    // adds no empty line that would spoil it.
    for (const char* text : {"# /// script\r\n# dependencies = ['rich']\r\n", "# /// script\n# dependencies = ['rich']"}) {
        EXPECT_EQ(inline_script_deps(text, "t.py").dependencies.size(), 1u) << text;
    }
    EXPECT_TRUE(inline_script_deps("# dependencies = ['rich']\n", "t.py").dependencies.empty());
    EXPECT_TRUE(inline_script_deps("# /// script\n# dependencies = [\n# ///\n", "t.py").dependencies.empty());
    // A key of about 90000 characters in 30001 dotted parts must still return, with no
    // dependencies.
    std::string deep = "# /// script\n# " + std::string(60000, 'a');
    for (int i = 0; i < 30000; ++i) deep += ".a";
    EXPECT_TRUE(inline_script_deps(deep + " = 1\n", "t.py").dependencies.empty());
}

TEST(SetupPy, QuotedNamesOnly) {
    const char* text =
        "from setuptools import setup\n"
        "# \"fastapi[all]\" in a comment counts\n"
        "setup(install_requires=[\"Flask>=2\", 'django', 'flask-login', \"requests\"],\n"
        "      name=\"it's\" + 'Django')\n";
    // Quoted names count even inside comments, with extras and specifiers removed. The result is
    // lowercased, deduplicated and sorted; "flask-login" and "it's" are absent from it.
    EXPECT_EQ(setup_py_requirement_mentions(text), (std::vector<std::string>{"django", "fastapi", "flask"}));
    // Adjacent string pieces are not joined, so "fl" + "ask" never forms flask.
    EXPECT_TRUE(setup_py_requirement_mentions("name = 'fl' + 'ask'").empty());
}

TEST(ProjectFiles, ManifestsRequirementFilesAndInlineScripts) {
    FileSet fs = repo({
        {"api/pyproject.toml", ""},
        {"api/setup.cfg", ""},
        {"api/Pipfile", ""},
        {"api/requirements.txt", ""},
        {"api/requirements_prod.txt", ""},
        {"api/dev-requirements.txt", ""},
        {"api/requirements/base.txt", ""},
        {"api/requirements/env/base.txt", ""},
        {"api/requirements/notes.md", ""},
        {"api/tool.py", "# /// script\n# dependencies = []\n# ///\n"},
        {"api/plain.py", "print()\n"},
        {"api/sub/deep.py", "# /// script\n"},
        {"api2/requirements.txt", ""},
    });
    // Only files under "api/" count, so api2/requirements.txt is left out despite its shared
    // prefix. dev-requirements.txt, requirements/env/base.txt, notes.md, plain.py and the unclosed
    // block in sub/deep.py are absent too. Manifests are expected sorted by path.
    ProjectFiles files = project_files(fs, "api");
    std::vector<std::pair<std::string, std::string>> manifests;
    for (const ManifestRef& m : files.manifests) manifests.emplace_back(m.path, m.kind);
    std::vector<std::pair<std::string, std::string>> want = {
        {"api/Pipfile", "pipfile"},
        {"api/pyproject.toml", "pyproject"},
        {"api/requirements.txt", "requirements"},
        {"api/requirements/base.txt", "requirements"},
        {"api/requirements_prod.txt", "requirements"},
        {"api/setup.cfg", "setup-cfg"},
        {"api/tool.py", "inline-script"},
    };
    EXPECT_EQ(manifests, want);
    EXPECT_EQ(files.requirement_files, (std::vector<std::string>{"api/requirements.txt", "api/requirements/base.txt",
                                                                 "api/requirements_prod.txt"}));
    EXPECT_EQ(files.inline_scripts, std::vector<std::string>{"api/tool.py"});
    EXPECT_EQ(files.pyproject, "api/pyproject.toml");
}

}  // namespace
}  // namespace tolvane::python
