/*
 * Tests infer_package_manager against a table of rows, each giving the directory being resolved,
 * the "packageManager" field value per manifest directory, and the set of paths the listing
 * reports. The loop builds Manifests from the fields, makes sure the queried directory has an
 * entry, and wraps the set as a predicate. It then compares both the chosen manager and the
 * candidate list, so a row also pins down what is offered when no single manager wins.
 */
#include "ecosystems/node/package_manager.h"

#include <gtest/gtest.h>

#include <set>

namespace tolvane::node {
namespace {

using Texts = std::vector<std::string>;

// One row of the table; `manager` is nullopt when no single manager is chosen, and `candidates`
// lists names in the order the inference reports them, e.g. {"npm", "yarn"} for a root holding
// both yarn.lock and package-lock.json.
struct Case {
    const char* name;
    std::string dir;
    std::map<std::string, std::string> fields;  // directory -> "packageManager" value
    std::set<std::string> listed;
    std::optional<RawPackageManager> manager;
    Texts candidates;
};

// Expected result for a manager read from a "packageManager" field: the last member true marks
// that origin, and version is nullopt when the field had no "@" part or an empty one.
RawPackageManager field(std::string name, std::string source, std::optional<std::string> version) {
    return RawPackageManager{std::move(name), std::move(source), std::move(version), true};
}
// Expected result for a manager taken from a lock or workspace file, which never carries a version
// and has false as its last member.
RawPackageManager lock(std::string name, std::string source) {
    return RawPackageManager{std::move(name), std::move(source), std::nullopt, false};
}

TEST(PackageManager, NearestAncestorRules) {
    const Case cases[] = {
        {"own field", "apps/web", {{"apps/web", "pnpm@9.1.0"}}, {}, field("pnpm", "apps/web/package.json", "9.1.0"),
         {"pnpm"}},
        {"capitals", "apps/web", {{"apps/web", " PNPM@9.1.0 "}}, {}, field("pnpm", "apps/web/package.json", "9.1.0"),
         {"pnpm"}},
        {"no version", "", {{"", "yarn"}}, {}, field("yarn", "package.json", std::nullopt), {"yarn"}},
        {"empty version", "", {{"", "yarn@"}}, {}, field("yarn", "package.json", std::nullopt), {"yarn"}},
        {"hash kept", "", {{"", "pnpm@9.0.0+sha512.abc@x"}}, {},
         field("pnpm", "package.json", "9.0.0+sha512.abc@x"), {"pnpm"}},
        {"unknown passed over", "apps/web", {{"apps/web", "deno@1"}, {"", "npm@10.2.0"}}, {},
         field("npm", "package.json", "10.2.0"), {"npm"}},
        {"empty name passed over", "a", {{"a", "@9"}, {"", "bun"}}, {}, field("bun", "package.json", std::nullopt),
         {"bun"}},
        {"field beats nearer lock", "apps/web", {{"", "yarn@4"}}, {"apps/web/package-lock.json"},
         field("yarn", "package.json", "4"), {"yarn"}},
        {"nearest lock decides", "apps/web", {}, {"apps/web/package-lock.json", "yarn.lock"},
         lock("npm", "apps/web/package-lock.json"), {"npm"}},
        {"parent lock", "apps/web", {}, {"apps/pnpm-lock.yaml", "yarn.lock"}, lock("pnpm", "apps/pnpm-lock.yaml"),
         {"pnpm"}},
        {"ambiguous", "", {}, {"yarn.lock", "package-lock.json"}, std::nullopt, {"npm", "yarn"}},
        {"pnpm lock and workspace", "", {}, {"pnpm-workspace.yaml", "pnpm-lock.yaml"},
         lock("pnpm", "pnpm-lock.yaml"), {"pnpm"}},
        {"bun both", "x", {}, {"x/bun.lockb", "x/bun.lock"}, lock("bun", "x/bun.lock"), {"bun"}},
        {"npm both", "", {}, {"npm-shrinkwrap.json", "package-lock.json"}, lock("npm", "npm-shrinkwrap.json"),
         {"npm"}},
        {"workspace file alone", "", {}, {"pnpm-workspace.yaml"}, lock("pnpm", "pnpm-workspace.yaml"), {"pnpm"}},
        {"nothing", "apps/web", {}, {"apps/web/package.json", "apps/yarn.lock.bak"}, std::nullopt, {}},
        {"root lock", "", {}, {"yarn.lock"}, lock("yarn", "yarn.lock"), {"yarn"}},
    };
    for (const Case& c : cases) {
        Manifests manifests;
        for (const auto& [dir, value] : c.fields) manifests[dir].package_manager = value;
        // operator[] inserts an empty manifest for the queried directory when no field names it,
        // as in the "nearest lock decides" row.
        manifests[c.dir];
        // Only paths in `listed` exist for the inference; the "nothing" row shows that
        // "apps/yarn.lock.bak" is not taken for yarn.lock.
        auto listed = [&](std::string_view p) { return c.listed.count(std::string(p)) > 0; };
        PackageManagerInference got = infer_package_manager(listed, c.dir, manifests);
        EXPECT_EQ(got.manager, c.manager) << c.name;
        EXPECT_EQ(got.candidates, c.candidates) << c.name;
    }
}

}  // namespace
}  // namespace tolvane::node
