/*
 * Checks package name normalization and the splitting of a requirement string. declared builds a
 * DeclaredDep from the requirement, a group label and a source path; it keeps extras, specifier
 * and markers apart and leaves the source span unset.
 */
#include "ecosystems/python/norm/requirement.h"

#include <gtest/gtest.h>

namespace tolvane::python {
namespace {

// Only "-", "_" and "." act as separators. A run of them becomes one "-", and runs at either end
// vanish, so "_" and "-.-_" normalize to empty. Spaces and non-ASCII letters pass through
// unchanged.
TEST(NormalizeName, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"My__Package.Name", "my-package-name"},
        {"Django_REST.framework", "django-rest-framework"},
        {"__init__", "init"},
        {"_", ""},
        {"-.-_", ""},
        {"", ""},
        {"a--b..c__d", "a-b-c-d"},
        {"ÄBC_x", "Äbc-x"},  // only ASCII letters fold
        {"a b", "a b"},
        {"zope.interface", "zope-interface"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_name(in), out) << in;
}

struct DeclaredCase {
    const char* requirement;
    const char* name;
    std::vector<std::string> extras;
    const char* specifier;
    std::optional<std::string> markers;
};

// "pkg; a; b" splits at the first ";" only, so markers keep "a; b". "pkg;" gives present but empty
// markers, unlike a requirement with no ";", whose markers are nullopt. An unclosed "[" stays in
// the specifier and no extras are read. Extras keep their case, and empty entries between commas
// are dropped.
TEST(Declared, WorkedExamples) {
    const DeclaredCase cases[] = {
        {"requests", "requests", {}, "", std::nullopt},
        {"Flask[async, dotenv] >= 2.0 ; python_version >= \"3.9\"", "flask", {"async", "dotenv"}, ">= 2.0",
         "python_version >= \"3.9\""},
        {"uvicorn[standard]==0.30", "uvicorn", {"standard"}, "==0.30", std::nullopt},
        {"pkg @ file:///w/pkg.whl", "pkg", {}, "@ file:///w/pkg.whl", std::nullopt},
        {"zope.interface (>=5)", "zope-interface", {}, "(>=5)", std::nullopt},
        {"pkg[extra", "pkg", {}, "[extra", std::nullopt},
        {"pkg;", "pkg", {}, "", ""},
        {"pkg[Foo_Bar]", "pkg", {"Foo_Bar"}, "", std::nullopt},
        {"pkg;python_version<'3.8'", "pkg", {}, "", "python_version<'3.8'"},
        {"pkg; a; b", "pkg", {}, "", "a; b"},
        {"pkg\t>=1", "pkg", {}, ">=1", std::nullopt},
        {"pkg [x]", "pkg", {"x"}, "", std::nullopt},
        {"pkg[ , a ,, b ]>1", "pkg", {"a", "b"}, ">1", std::nullopt},
        {"  \u00a0pkg~=1.0\u2003", "pkg", {}, "~=1.0", std::nullopt},
        {"pkg@https://x/y.whl", "pkg", {}, "@https://x/y.whl", std::nullopt},
    };
    for (const DeclaredCase& c : cases) {
        std::optional<DeclaredDep> dep = declared(c.requirement, "project", "requirements.txt");
        ASSERT_TRUE(dep) << c.requirement;
        EXPECT_EQ(dep->name, c.name) << c.requirement;
        EXPECT_EQ(dep->extras, c.extras) << c.requirement;
        EXPECT_EQ(dep->specifier, c.specifier) << c.requirement;
        EXPECT_EQ(dep->markers, c.markers) << c.requirement;
        EXPECT_EQ(dep->group, "project");
        EXPECT_EQ(dep->source.path, "requirements.txt");
        EXPECT_FALSE(dep->source.span);
    }
    // raw is the requirement with surrounding whitespace, including the trailing newline, trimmed
    // away.
    EXPECT_EQ(declared("  Flask>=2 \n", "dev", "r.txt")->raw, "Flask>=2");
}

// Both functions must refuse each text: pip options, paths, bare URLs, names starting with "_" or
// a non-ASCII letter, and a ",", "+", "/" or newline directly after the name.
TEST(Declared, Rejected) {
    for (const char* text : {"", "   ", "# comment", "-r base.txt", "-e .", "./local", ".pkg", "git+ssh://repo",
                             "pkg,other", "pkg+local", "pkg\n>=1", "_pkg", "é", "https://x/y.whl", "pkg/sub"}) {
        EXPECT_FALSE(split_requirement(text)) << text;
        EXPECT_FALSE(declared(text, "project", "p")) << text;
    }
}

}  // namespace
}  // namespace tolvane::python
