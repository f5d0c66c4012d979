/*
 * Table tests for two lookups over a listed file set: module_location turns a candidate file under
 * a project directory into a dotted module name and the directory it is imported from, and
 * top_level_packages names the packages directly under a directory. Each case builds its own
 * FileSet from paths alone, so only which files exist can shape the answers.
 */
#include <gtest/gtest.h>

#include "ecosystems/python/entrypoint/resolve.h"

namespace tolvane::python::entrypoint {
namespace {

// Builds a virtual FileSet from bare paths, sorted first so cases may name files in any order;
// every file gets size 1 and no contents.
FileSet inventory(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    FileSet::VirtualParts parts;
    for (auto& p : paths) parts.files.push_back({p, 1});
    return FileSet::virtual_set(std::move(parts));
}

TEST(ModuleLocation, Table) {
    struct Case {
        std::vector<std::string> files;
        const char* dir;
        const char* candidate;
        const char* module;
        const char* import_root;
    };
    // Worked case: in svc with candidate src/pkg/main.py, pkg has __init__.py and src does not, so
    // the name is pkg.main and the root is svc/src; an __init__.py at the very top has an empty
    // module name.
    const Case cases[] = {
        {{"main.py"}, "", "main.py", "main", "."},
        {{"api/main.py"}, "api", "main.py", "main", "api"},
        // app/ without __init__.py is a plain directory on the import path.
        {{"app/main.py"}, "", "app/main.py", "main", "app"},
        {{"app/__init__.py", "app/main.py"}, "", "app/main.py", "app.main", "."},
        {{"server/__init__.py", "server/core.py"}, "", "server/__init__.py", "server", "."},
        {{"src/pkg/__init__.py", "src/pkg/main.py"}, "", "src/pkg/main.py", "pkg.main", "src"},
        {{"src/__init__.py", "src/pkg/__init__.py", "src/pkg/main.py"}, "", "src/pkg/main.py", "src.pkg.main", "."},
        {{"svc/src/pkg/__init__.py", "svc/src/pkg/main.py"}, "svc", "src/pkg/main.py", "pkg.main", "svc/src"},
        // The chain stops at the first directory without __init__.py, even
        // when one further up has one.
        {{"a/__init__.py", "a/b/c/__init__.py", "a/b/c/m.py"}, "", "a/b/c/m.py", "c.m", "a/b"},
        {{"x/y/__init__.py", "x/y/z/__init__.py"}, "", "x/y/z/__init__.py", "y.z", "x"},
        {{"__init__.py"}, "", "__init__.py", "", "."},
    };
    for (const Case& c : cases) {
        FileSet fs = inventory(c.files);
        ModuleLocation got = module_location(fs, c.dir, c.candidate);
        EXPECT_EQ(got.module, c.module) << c.dir << " " << c.candidate;
        // record_dir renders the import root as a path, with "." for the top of the file set.
        EXPECT_EQ(record_dir(got.import_root), c.import_root) << c.dir << " " << c.candidate;
    }
}

TEST(TopLevelPackages, OnlyDirectChildrenWithInit) {
    // Left out on purpose: nested packages such as a/sub, the top-level __init__.py itself, names
    // that only resemble __init__.py, the empty segment in d//, and b, which has no __init__.py.
    FileSet fs = inventory({"a/__init__.py", "a-b/__init__.py", "a/sub/__init__.py", "b/main.py", "__init__.py",
                            "svc/x/__init__.py", "svc/src/y/__init__.py", "src/z/__init__.py", "c/__init__.pyc",
                            "d//__init__.py", "e/x__init__.py"});
    EXPECT_EQ(top_level_packages(fs, ""), (std::vector<std::string>{"a", "a-b"}));
    EXPECT_EQ(top_level_packages(fs, "src"), (std::vector<std::string>{"z"}));
    // Only direct children count, so svc/src/y is found only when svc/src itself is asked for.
    EXPECT_EQ(top_level_packages(fs, "svc"), (std::vector<std::string>{"x"}));
    EXPECT_EQ(top_level_packages(fs, "svc/src"), (std::vector<std::string>{"y"}));
    EXPECT_TRUE(top_level_packages(fs, "missing").empty());
}

}  // namespace
}  // namespace tolvane::python::entrypoint
