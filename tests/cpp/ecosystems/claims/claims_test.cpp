/*
 * Checks how files are claimed by ecosystems. `wildcard_matches` matches a whole name against a
 * '*' pattern. `rule_matches` and `rule_dir` match a file rule by name or by name under one named
 * directory and give the directory it belongs to. `Claims` collects each registered ecosystem's
 * project directories from a file set, and `dir_exclusion` says which directory names are skipped.
 * `inventory` builds the file set from bare paths.
 */
#include "ecosystems/claims/claims.h"

#include <gtest/gtest.h>

#include "fileset/exclusions.h"
#include "fileset/virtual_files.h"

namespace tolvane::eco {
namespace {

FileSet inventory(std::vector<std::string> paths) {
    std::vector<InventoryEntry> files;
    for (auto& p : paths) files.push_back({p, 1, false});
    // virtual_files returns a variant; std::get throws if it holds anything but a FileSet, failing
    // the test.
    return std::get<FileSet>(virtual_files(std::move(files), {}, {}, std::nullopt, 100, std::nullopt));
}

TEST(WildcardMatches, Table) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // '*' matches any run, including an empty one (".csproj"), and the pattern must cover the
    // whole name. "a*a*a" needs at least three a's, so "aa" fails.
    const Case cases[] = {
        {"go.mod", "go.mod", true},           {"go.mod", "go.mod.bak", false},
        {"*.csproj", "Api.csproj", true},     {"*.csproj", ".csproj", true},
        {"*.csproj", "Api.csproj.user", false}, {"*.csproj", "csproj", false},
        {"requirements*.txt", "requirements.txt", true},
        {"requirements*.txt", "requirements-dev.txt", true}, {"requirements*.txt", "requirements.in", false},
        {"*.config.*", "vite.config.ts", true}, {"*.config.*", "config.ts", false},
        {"*.config.*", "a.config.b.config.c", true}, {"a*a*a", "aaaa", true},
        {"a*a*a", "aa", false},               {"*", "", true},
        {"", "x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(wildcard_matches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(RuleMatches, NameOrOneDirectoryDown) {
    const FileRule nested{"requirements/*.txt", Role::Manifest, "requirements"};
    const FileRule plain{"Gemfile", Role::Project};
    struct Case {
        const FileRule* rule;
        const char* path;
        bool match;
        const char* dir;  // the directory the file belongs to
    };
    // A rule with a directory part matches when the file's parent has that exact name, at any
    // depth, and the file belongs to the directory above it. A plain rule matches the base name
    // anywhere and belongs to its parent.
    const Case cases[] = {
        {&nested, "requirements/base.txt", true, ""},
        {&nested, "api/requirements/base.txt", true, "api"},
        {&nested, "api/requirements/old/base.txt", false, ""},
        {&nested, "base.txt", false, ""},
        {&nested, "myrequirements/base.txt", false, ""},
        {&plain, "Gemfile", true, ""},
        {&plain, "a/b/Gemfile", true, "a/b"},
        {&plain, "a/Gemfile/x", false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rule_matches(*c.rule, c.path), c.match) << c.path;
        if (c.match) EXPECT_EQ(rule_dir(*c.rule, c.path), c.dir) << c.path;
    }
}

TEST(Claims, EveryEcosystemsProjectsEndOwnership) {
    FileSet fs = inventory({"api/pyproject.toml", "api/manage.py", "go/go.mod", "web/package.json",
                            "web/pnpm-workspace.yaml", "web/vite.config.ts", "x/App.csproj", "x/Other.csproj"});
    Claims claims(fs);
    std::vector<std::string> boundaries(claims.boundaries().begin(), claims.boundaries().end());
    std::sort(boundaries.begin(), boundaries.end());
    // A workspace file or a configuration source claims no directory.
    EXPECT_EQ(boundaries, (std::vector<std::string>{"api", "go", "web", "x"}));
    size_t dotnet = 0;
    while (registry()[dotnet]->name != "dotnet") ++dotnet;
    // Two .csproj files in "x" give the directory once, while `of` lists both claimed files.
    EXPECT_EQ(claims.dirs(dotnet, "*.csproj"), std::vector<std::string>{"x"});
    EXPECT_EQ(claims.of(dotnet).size(), 2u);
}

TEST(DirExclusion, ByNameInsideOrBeside) {
    EXPECT_TRUE(dir_exclusion(".git")->always);
    EXPECT_TRUE(dir_exclusion("node_modules")->always);
    EXPECT_TRUE(dir_exclusion("pkg.egg-info")->always);
    // A trailing byte after ".egg-info" breaks the suffix match; the next checks show names are
    // also case-sensitive.
    EXPECT_FALSE(dir_exclusion("pkg.egg-info\xff"));
    const DirExclusion* env = dir_exclusion("env");
    ASSERT_TRUE(env);
    EXPECT_FALSE(env->always);
    // "env" is excluded only when one of these files is inside it, and "vendor" only when one of
    // its files sits beside it.
    EXPECT_EQ(env->inside, (std::vector<std::string_view>{"pyvenv.cfg", "bin/activate", "PKG-INFO"}));
    const DirExclusion* vendor = dir_exclusion("vendor");
    ASSERT_TRUE(vendor);
    EXPECT_FALSE(vendor->always);
    EXPECT_TRUE(vendor->inside.empty());
    EXPECT_EQ(vendor->beside, (std::vector<std::string_view>{"go.mod", "Gemfile", "gems.rb", "composer.json"}));
    EXPECT_FALSE(dir_exclusion("src"));
    EXPECT_FALSE(dir_exclusion("Node_modules"));
}

}  // namespace
}  // namespace tolvane::eco
