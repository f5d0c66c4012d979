/*
 * Checks how application records are assembled. `merge_technology` folds a technology into a list
 * keyed by name and category, raising the role and keeping the higher confidence.
 * `sort_distinct_evidence` orders evidence by path, kind and detail and keeps the first of equals.
 * `applications` turns ecosystem units into sorted `Application` records. The `project` helper
 * builds a minimal Python project with one evidence item and a pip dependency set; each is wrapped
 * by `python::project_unit` before assembly.
 */
#include "ecosystems/assembly/applications.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "ecosystems/python/ecosystem.h"

namespace tolvane::assembly {
namespace {

// Evidence's field order is kind, path, span, detail, so arguments are reordered here.
Evidence ev(std::string path, std::string kind, std::string detail, std::optional<Span> span = std::nullopt) {
    return {std::move(kind), std::move(path), span, std::move(detail)};
}

TEST(MergeTechnology, Rules) {
    std::vector<Technology> techs = {{"django", "framework", "supporting", "high", {ev("b", "marker-file", "x")}}};
    // Merging a primary, low-confidence copy: the role rises to primary and confidence stays high.
    // The evidence is united and sorted, "a" before "b", and the existing unspanned "b" beats the
    // incoming spanned one.
    merge_technology(techs, {"django", "framework", "primary", "low",
                             {ev("a", "marker-file", "y"), ev("b", "marker-file", "x", Span{1, 2, 3, 4})}});
    ASSERT_EQ(techs.size(), 1u);
    EXPECT_EQ(techs[0].role, "primary");
    EXPECT_EQ(techs[0].confidence, "high");
    ASSERT_EQ(techs[0].evidence.size(), 2u);
    EXPECT_EQ(techs[0].evidence[0].path, "a");
    EXPECT_FALSE(techs[0].evidence[1].span);  // the first of equal entries stays

    // A later supporting entry does not demote a primary.
    merge_technology(techs, {"django", "framework", "supporting", "high", {}});
    EXPECT_EQ(techs[0].role, "primary");
    // Same name but another category makes a separate entry, so the key includes the category.
    merge_technology(techs, {"django", "language", "supporting", "high", {}});
    EXPECT_EQ(techs.size(), 2u);
}

python::Project project(std::string dir, std::vector<std::string> primaries) {
    python::Project p;
    p.dir = std::move(dir);
    p.primaries = std::move(primaries);
    p.evidence = {ev("requirements.txt", "dependency-declared", "flask in `project`")};
    p.dependencies = DependencySet{"python", "pip", std::nullopt, {}, {}};
    return p;
}

// Sorted by path, kind, detail; of equal entries the first stays: against
// a plain stable sort of the records, on lists in order and out of it.
TEST(MergeTechnology, SortDistinctEvidenceAgainstStableSort) {
    // A fixed seed makes every round reproducible.
    std::mt19937 rng(20241213);
    for (int round = 0; round < 200; ++round) {
        std::vector<Evidence> list;
        // Up to 39 items drawn from 4 paths, 2 kinds and 3 details, so equal keys are common. The
        // span records each item's index, keeping copies distinguishable.
        size_t n = rng() % 40;
        for (size_t i = 0; i < n; ++i)
            list.push_back(ev(std::string(1, static_cast<char>('a' + rng() % 4)), rng() % 2 ? "marker-file" : "x",
                              std::to_string(rng() % 3), Span{static_cast<uint32_t>(i), 0, 0, 0}));
        // Odd rounds pre-sort with the unstable std::sort, giving ordered input with equal items
        // in arbitrary order; even rounds leave the input unordered.
        if (round % 2) std::sort(list.begin(), list.end(), [](const Evidence& a, const Evidence& b) {
            return std::tie(a.path, a.kind, a.detail) < std::tie(b.path, b.kind, b.detail);
        });
        std::vector<Evidence> want = list;
        std::stable_sort(want.begin(), want.end(), [](const Evidence& a, const Evidence& b) {
            return std::tie(a.path, a.kind, a.detail) < std::tie(b.path, b.kind, b.detail);
        });
        // std::unique keeps the first of each run, which after a stable sort is the earliest
        // original copy.
        want.erase(std::unique(want.begin(), want.end(),
                               [](const Evidence& a, const Evidence& b) {
                                   return std::tie(a.path, a.kind, a.detail) == std::tie(b.path, b.kind, b.detail);
                               }),
                   want.end());
        sort_distinct_evidence(list);
        ASSERT_EQ(list, want) << "round " << round;
    }
}

TEST(PythonApplications, TechnologiesTargetsAndOrder) {
    python::Project p = project("", {"flask"});
    // Both targets name fastapi. The expected result is one fastapi entry at the first target's
    // "medium", carrying that target's evidence. The entrypoint comes from the second target, the
    // only one with one.
    python::DeployTarget first{"fastapi", "medium", {ev("main.py", "app-instance", "app")},
                               {Diagnostic{"TL103", "error", "m1", ".", std::nullopt}}, std::nullopt};
    python::DeployTarget second{"fastapi", "high", {}, {Diagnostic{"TL104", "info", "m2", ".", std::nullopt}},
                                Entrypoint{"asgi", "main", "app", false, ".", "inferred", "main:app"}};
    p.targets = {first, second};
    std::vector<Application> apps = applications({python::project_unit(p)});
    ASSERT_EQ(apps.size(), 1u);
    const Application& app = apps[0];
    std::vector<std::string> names;
    for (const Technology& t : app.technologies) names.push_back(t.name + ":" + t.role + ":" + t.confidence);
    EXPECT_EQ(names, (std::vector<std::string>{"fastapi:primary:medium", "flask:primary:high", "python:supporting:high"}));
    EXPECT_EQ(app.technologies[0].evidence[0].path, "main.py");
    EXPECT_EQ(app.technologies[1].evidence, p.evidence);
    ASSERT_TRUE(app.entrypoint);
    EXPECT_EQ(app.entrypoint->as_string, "main:app");
    // Two primaries: one TL101 besides the targets' own diagnostics.
    std::vector<std::string> codes;
    for (const Diagnostic& d : app.diagnostics) codes.push_back(d.code);
    // TL101 comes from the two primaries, fastapi and flask, and sorts ahead of the targets' TL103
    // and TL104.
    EXPECT_EQ(codes, (std::vector<std::string>{"TL101", "TL103", "TL104"}));
    EXPECT_EQ(app.diagnostics[0].message, "multiple primary technologies detected in one application: fastapi, flask");
    ASSERT_TRUE(app.python);
    EXPECT_EQ(app.dependencies.size(), 1u);
}

TEST(Applications, KeepOnlyPrimaryAndSortByDirectory) {
    // The workspace and the project with no primaries are expected to yield no application. The
    // root directory "" is reported as ".", and the result is sorted by directory.
    python::Project ws = project("ws", {"django"});
    ws.is_application = false;
    std::vector<eco::Unit> units;
    for (const python::Project& p :
         {project("b", {"flask"}), project("a/api", {"django"}), project("", {"flask"}), project("plain", {}), ws})
        units.push_back(python::project_unit(p));
    std::vector<Application> apps = applications(std::move(units));
    std::vector<std::string> dirs;
    for (const Application& a : apps) dirs.push_back(a.application_dir);
    EXPECT_EQ(dirs, (std::vector<std::string>{".", "a/api", "b"}));
}

}  // namespace
}  // namespace tolvane::assembly
