/*
 * Tests the Node framework helpers: config file name matching, reading a dependency's declaration
 * text from a manifest, detect adding only meta-frameworks, and classify_technologies turning
 * accumulated signals into sorted entries with a fixed kind.
 */
#include "ecosystems/node/frameworks/frameworks.h"

#include <gtest/gtest.h>

namespace tolvane::node {
namespace {

using Evidence = std::vector<std::string>;

// Keyed by name, so each technology can be looked up directly.
std::map<std::string, RawTechnologySignal> classified(const Signals& s) {
    std::map<std::string, RawTechnologySignal> out;
    for (RawTechnologySignal& t : classify_technologies(s)) out[t.name] = t;
    return out;
}

TEST(NodeFrameworks, ConfigurationNames) {
    struct Case {
        const char* name;
        const char* prefix;
        bool expected;
    };
    // A match needs the exact lower-case prefix, then .config., then a script extension such as
    // js, mjs, cts or ts; json, upper case, extra suffixes and an empty extension fail.
    const Case cases[] = {
        {"next.config.mjs", "next", true},   {"next.config.cts", "next", true},
        {"next.config.json", "next", false}, {"Next.config.js", "next", false},
        {"next.config.JS", "next", false},   {"next.config.", "next", false},
        {"next.config", "next", false},      {"nextconfig.js", "next", false},
        {"vite.config.ts", "vite", true},    {"svelte.config.js", "svelte", true},
        {"next.config.js.bak", "next", false}, {"xnext.config.js", "next", false},
    };
    for (const Case& c : cases) EXPECT_EQ(matches_config_prefix(c.name, c.prefix), c.expected) << c.name;
}

TEST(NodeFrameworks, DependencyEvidence) {
    PackageManifest m;
    m.dependencies = {{"Next", "14.0.0"}, {"react", "^18"}};
    m.dev_dependencies = {{"next", "13"}, {"Vite", "^5.0.0"}};
    m.optional_dependencies = {{"vite", "4"}};
    EXPECT_EQ(direct_dependency_evidence(m, "next"), "dependencies:Next@14.0.0");
    EXPECT_EQ(direct_dependency_evidence(m, "vite"), "devDependencies:Vite@^5.0.0");
    EXPECT_EQ(direct_dependency_evidence(m, "REACT"), "dependencies:react@^18");
    EXPECT_EQ(direct_dependency_evidence(m, "vue"), std::nullopt);
}

TEST(NodeFrameworks, DetectAddsOnlyMetaFrameworks) {
    PackageManifest m;
    m.dependencies = {{"@tanstack/react-start", "1"}, {"svelte", "4"}, {"React", "18"}};
    m.dev_dependencies = {{"@SvelteJS/Kit", "2"}, {"@tanstack/start", "1"}};
    m.optional_dependencies = {{"next", "14"}};
    Signals signals;
    // Plain svelte and React add nothing; tanstack-start collects both of its packages.
    detect(m, std::nullopt, signals);
    auto s = classified(signals);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s["nextjs"].kind, "framework");
    EXPECT_EQ(s["nextjs"].evidence, Evidence{"optionalDependencies:next@14"});
    EXPECT_EQ(s["sveltekit"].evidence, Evidence{"devDependencies:@SvelteJS/Kit@2"});
    EXPECT_EQ(s["tanstack-start"].evidence,
              (Evidence{"dependencies:@tanstack/react-start@1", "devDependencies:@tanstack/start@1"}));
}

TEST(NodeFrameworks, FirstSignalFixesTheKind) {
    Signals signals;
    // The first signal's kind sticks; later signals only add evidence, sorted and kept once each.
    add_signal(signals, "vite", "build-tool", "b");
    add_signal(signals, "vite", "framework", "a");
    add_signal(signals, "vite", "framework", "b");
    add_signal(signals, "astro", "framework", "z");
    auto s = classified(signals);
    // Technologies come out sorted by name.
    EXPECT_EQ(classify_technologies(signals)[0].name, "astro");
    EXPECT_EQ(s["vite"].kind, "build-tool");
    EXPECT_EQ(s["vite"].evidence, (Evidence{"a", "b"}));
}

}  // namespace
}  // namespace tolvane::node
