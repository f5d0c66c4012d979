/*
 * Checks the Node workspace-glob code end to end. parse_pnpm_workspace_yaml pulls the `packages`
 * list out of pnpm-workspace.yaml text. normalize_workspace_pattern and expand_braces rewrite a
 * single pattern. expand_workspace_patterns matches a list of patterns against known directories
 * and returns members, unmatched patterns and messages. The budget test passes one MatchBudget and
 * one Work through several expand_workspace_patterns calls, so each later call sees what the
 * earlier calls used; the random test checks only invariants of the YAML reader.
 */
#include "ecosystems/node/workspace/patterns.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace tolvane::node {
namespace {

using Texts = std::vector<std::string>;

TEST(PnpmWorkspaceYaml, Lines) {
    struct Case {
        const char* text;
        Texts patterns;
        Texts messages;
    };
    const Case cases[] = {
        {"packages:\n  - 'apps/*'\n  - \"packages/**\"\n  # a comment\n", {"apps/*", "packages/**"}, {}},
        {"packages: ['apps/*', 'libs/*']\n", {"apps/*", "libs/*"}, {}},
        {"packages: [\"a\", b, 'c''d']", {"a", "b", "c'd"}, {}},
        {"packages: ['apps/*',]\n", {}, {"line 1: workspace glob is empty"}},
        {"packages: [a,,b]", {}, {"line 1: workspace glob is empty"}},
        {"packages: ['a, b]", {}, {"line 1: unterminated quoted scalar"}},
        {"packages: [\"a\\\"\", 'x']", {"a\"", "x"}, {}},
        {"packages: []\n", {}, {}},
        {"packages:\n- apps/*\n-docs\n  - later\n", {"apps/*"}, {}},
        {"packages:\n-\n", {}, {"line 2: workspace glob is empty"}},
        // pnpm's settings live in the same file: other keys alone are no
        // fault, yet a file without any key is not one pnpm could read.
        {"name: x\n", {}, {}},
        {"onlyBuiltDependencies:\n  - esbuild\ncatalog:\n  react: ^18\n\"a:b\": 1\n", {}, {}},
        {"packages:\n  - a\nonlyBuiltDependencies: [esbuild]\n", {"a"}, {}},
        {"", {}, {"missing root `packages` key"}},
        {"# only\n# comments\n", {}, {"missing root `packages` key"}},
        {"just text\n", {}, {"missing root `packages` key"}},
        {"key:value\n", {}, {"missing root `packages` key"}},
        {"- a\n- b: 1\n", {}, {"missing root `packages` key"}},
        {"{a: 1}\n", {}, {"missing root `packages` key"}},
        {"  indented: 1\n", {}, {"missing root `packages` key"}},
        {"\"packages\": [a]\n'packages':\n", {}, {"missing root `packages` key"}},
        {"packages: apps/*\n", {}, {"line 1: only a YAML list is supported after `packages:`"}},
        {"packages:\n  - apps/#1\n", {"apps/"}, {}},
        {"packages:#c\n  - \"a#b\" # c\n  - 'x#y'\n", {"a#b", "x#y"}, {}},
        {"packages:\n  - a\n  b\n  - c\n", {"a", "c"}, {"line 3: expected a `- <workspace glob>` list item"}},
        {"---\npackages:\r\n  - a\r\n...\n  - b\n", {"a", "b"}, {}},
        {"packages:\n  - a\ncatalog:\n  - react\n", {"a"}, {}},
        {"packages:\n  - a\npackages:\n  - b\n", {"a", "b"}, {"duplicate `packages` key at line 3"}},
        {"packages:\n  - \"a\" x\n  - \"\\q\"\n",
         {},
         {"line 2: invalid double-quoted workspace glob: line 1, column 5: ",
          "line 3: invalid double-quoted workspace glob: line 1, column "}},
        {"packages:\n  - 'a\n  - ''\n  - \"\"\n  - [a]\n  - {a: b}\n  - a,,\n",
         {"a"},
         {"line 2: unterminated single-quoted workspace glob", "line 3: workspace glob is empty",
          "line 4: workspace glob is empty", "line 5: unsupported YAML workspace glob construct",
          "line 6: unsupported YAML workspace glob construct"}},
        {"  packages:\n  - a\n", {}, {"missing root `packages` key"}},
        {"packages :\n", {}, {"missing root `packages` key"}},
    };
    for (const Case& c : cases) {
        PnpmWorkspaceYaml got = parse_pnpm_workspace_yaml(c.text);
        EXPECT_EQ(got.patterns, c.patterns) << c.text;
        // The reader's own description follows the position; compare the
        // fixed part only.
        ASSERT_EQ(got.messages.size(), c.messages.size()) << c.text;
        // substr(0, n) with n past the end returns the whole message, so a message shorter than
        // its expected prefix fails the comparison instead of throwing.
        for (size_t i = 0; i < c.messages.size(); ++i)
            EXPECT_EQ(got.messages[i].substr(0, c.messages[i].size()), c.messages[i]) << c.text;
    }
}

TEST(PnpmWorkspaceYaml, AFinalLineFeedStartsNoLine) {
    // Line numbers of messages show which lines were counted.
    EXPECT_EQ(parse_pnpm_workspace_yaml("packages:\n  - a\n  b\n").messages,
              Texts{"line 3: expected a `- <workspace glob>` list item"});
    EXPECT_EQ(parse_pnpm_workspace_yaml("packages:\n  - a\n\n  b").messages,
              Texts{"line 4: expected a `- <workspace glob>` list item"});
}

// Leading `./` and `/`, surrounding spaces and trailing slashes go, backslashes become slashes and
// repeated `./` or `/` collapse. A final `/package.json` is dropped, while a bare `package.json`
// stays. Any `..` segment is refused, but `..x` is an ordinary name. A pattern that reduces to
// nothing is refused as empty, while `.` stays `.`.
TEST(WorkspacePatterns, Normalisation) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: the message is expected
        const char* message;
    };
    const Case cases[] = {
        {"./apps/*/", "apps/*", nullptr},
        {"apps/web/package.json", "apps/web", nullptr},
        {"package.json", "package.json", nullptr},
        {"/package.json", "package.json", nullptr},
        {" .\\apps\\web\\ ", "apps/web", nullptr},
        {"././/x", "x", nullptr},
        {".", ".", nullptr},
        {"./", nullptr, "empty pattern"},
        {"  ", nullptr, "empty pattern"},
        {"//", nullptr, "empty pattern"},
        {"../shared", nullptr, "pattern escapes the workspace root"},
        {"apps/../x", nullptr, "pattern escapes the workspace root"},
        {"apps/..", nullptr, "pattern escapes the workspace root"},
        {"apps/..x", "apps/..x", nullptr},
    };
    for (const Case& c : cases) {
        TextOrMessage got = normalize_workspace_pattern(c.in);
        if (c.out) {
            EXPECT_EQ(got.value, std::optional<std::string>(c.out)) << c.in;
        } else {
            EXPECT_FALSE(got.value) << c.in;
            EXPECT_EQ(got.message, c.message) << c.in;
        }
    }
}

// Only a brace group with a comma at its own level expands; `{apps}`, an unclosed `{` and a stray
// `}` stay literal, as does `{b}` inside `{a,{b}}`. Groups multiply left to right with the first
// varying slowest, so `a/{b,c}/{d,e}` gives 2 × 2 = 4 texts. Empty and repeated alternatives are
// kept.
TEST(WorkspacePatterns, Braces) {
    struct Case {
        const char* in;
        Texts out;
    };
    const Case cases[] = {
        {"{apps,libs}/*", {"apps/*", "libs/*"}},
        {"{apps}/*", {"{apps}/*"}},
        {"a/{b,c}/{d,e}", {"a/b/d", "a/b/e", "a/c/d", "a/c/e"}},
        // Nested as the JavaScript glob libraries (brace-expansion) read them.
        {"{a,{b,c}}", {"a", "b", "c"}},
        {"packages/{a,{b,c}}", {"packages/a", "packages/b", "packages/c"}},
        {"{a,b}{c,{d,e}}", {"ac", "ad", "ae", "bc", "bd", "be"}},
        {"x{{a,b}}y", {"x{a}y", "x{b}y"}},
        {"{apps}/{a,b}", {"{apps}/a", "{apps}/b"}},
        {"{{a,b}", {"{a", "{b"}},
        {"{a,b}}", {"a}", "b}"}},
        {"{a,{b}}", {"a", "{b}"}},
        {"x{a,b", {"x{a,b"}},
        {"{,a}", {"", "a"}},
        {"{a,a}", {"a", "a"}},
        {"}{a,b}", {"}a", "}b"}},
    };
    // A successful expansion is an engaged optional, so each case compares against std::optional
    // of the expected list.
    for (const Case& c : cases) EXPECT_EQ(expand_braces(c.in), std::optional<Texts>(c.out)) << c.in;
}

// Ten `{a,b}` groups give 2^10 = 1024 texts and pass, while eleven would give 2048 and are
// refused, so the alternative cap lies between those two counts. A refusal is an empty optional,
// not a truncated list.
TEST(WorkspacePatterns, BraceExpansionIsCapped) {
    std::string ten, eleven;
    for (int i = 0; i < 10; ++i) ten += "{a,b}";
    eleven = ten + "{a,b}";
    ASSERT_TRUE(expand_braces(ten));
    EXPECT_EQ(expand_braces(ten)->size(), 1024u);
    EXPECT_FALSE(expand_braces(eleven));
    // Twenty pairs would be a million alternatives; a hundred thousand pairs
    // must not recurse either.
    std::string huge;
    for (int i = 0; i < 100000; ++i) huge += "{a,b}";
    EXPECT_FALSE(expand_braces(huge));
    // Few alternatives of a very long text are refused by size.
    EXPECT_FALSE(expand_braces("{a,b,c,d}" + std::string(kMaxBraceBytes / 3, 'x')));

    WorkspaceExpansion e = expand_workspace_patterns({"packages/" + huge, "apps/*"}, {"apps/web"});
    EXPECT_EQ(e.members, Texts{"apps/web"});
    EXPECT_TRUE(e.unmatched_patterns.empty());
    EXPECT_EQ(e.messages, Texts{"invalid workspace glob `packages/" + huge + "`: " +
                                std::string(kTooManyBraceAlternatives)});
}

// Measures what two patterns cost with an unlimited Work, then replays them under exactly that
// limit plus one extra pattern, so the budget runs out at the extra one.
TEST(WorkspacePatterns, OneBudgetBoundsAllMatchingWork) {
    const Texts dirs = {"a/x", "b/x", "c/x"};
    const std::string budget_message = std::string("`: ") + std::string(kMatchBudgetExceeded);
    // What two patterns cost, measured; a budget of exactly that pays for
    // them and nothing more.
    MatchBudget budget;
    Work measure;
    expand_workspace_patterns({"a/*", "{b,c}/*"}, dirs, budget, measure);
    const uint64_t cost = measure.limit() - measure.left();
    ASSERT_GT(cost, 3u * 64);
    Work work({}, cost);
    WorkspaceExpansion first = expand_workspace_patterns({"a/*", "{b,c}/*", "z/*"}, dirs, budget, work);
    EXPECT_EQ(first.members, (Texts{"a/x", "b/x", "c/x"}));
    EXPECT_EQ(first.messages, Texts{"invalid workspace glob `z/*" + budget_message});
    EXPECT_TRUE(first.unmatched_patterns.empty());
    EXPECT_TRUE(work.spent());
    // The budget is shared: a later workspace of the same scan gets nothing.
    WorkspaceExpansion second = expand_workspace_patterns({"a/*"}, dirs, budget, work);
    EXPECT_TRUE(second.members.empty());
    EXPECT_EQ(second.messages, Texts{"invalid workspace glob `a/*" + budget_message});

    // A pattern over the brace limit keeps its own message.
    std::string eleven;
    for (int i = 0; i < 11; ++i) eleven += "{a,b}";
    MatchBudget plenty;
    Work fresh;
    EXPECT_EQ(expand_workspace_patterns({eleven}, dirs, plenty, fresh).messages,
              Texts{"invalid workspace glob `" + eleven + "`: " + std::string(kTooManyBraceAlternatives)});

    // Expansion work counts too, refused patterns included.
    MatchBudget bytes{5000};
    WorkspaceExpansion third = expand_workspace_patterns({eleven, "a/*"}, dirs, bytes, fresh);
    EXPECT_EQ(third.messages, (Texts{"invalid workspace glob `a/*" + budget_message,
                                     "invalid workspace glob `" + eleven + budget_message}));
    EXPECT_EQ(bytes.expansion_bytes, 0u);
}

TEST(WorkspacePatterns, Expansion) {
    // Relative directories to match; the empty string stands for the workspace root, which the
    // pattern `.` matches.
    const Texts dirs = {"", "apps/web", "apps/.hidden", "docs/site/x", "packages/a", "packages/internal"};
    struct Case {
        Texts patterns;
        Texts members;
        Texts unmatched;
        Texts messages;
    };
    const Case cases[] = {
        {{"packages/*", "!packages/internal"}, {"packages/a"}, {}, {}},
        {{"!packages/internal", "packages/*"}, {"packages/a"}, {}, {}},
        {{"Apps/*"}, {"apps/.hidden", "apps/web"}, {}, {}},
        {{"docs/*"}, {}, {"docs/*"}, {}},
        {{"!docs/*"}, {}, {}, {}},
        {{"."}, {""}, {}, {}},
        {{"./", "../shared", "!.."},
         {},
         {},
         {"invalid workspace glob `!..`: pattern escapes the workspace root",
          "invalid workspace glob `../shared`: pattern escapes the workspace root",
          "invalid workspace glob `./`: empty pattern"}},
        {{"{apps,packages}/*", "!{packages/internal,apps/.hidden}"}, {"apps/web", "packages/a"}, {}, {}},
        {{"docs/**", "apps/web/package.json"}, {"apps/web", "docs/site/x"}, {}, {}},
        {{"x/*", "x/*", "packages/a"}, {"packages/a"}, {"x/*"}, {}},
    };
    for (const Case& c : cases) {
        WorkspaceExpansion got = expand_workspace_patterns(c.patterns, dirs);
        EXPECT_EQ(got.members, c.members) << c.patterns[0];
        EXPECT_EQ(got.unmatched_patterns, c.unmatched) << c.patterns[0];
        EXPECT_EQ(got.messages, c.messages) << c.patterns[0];
    }
}

// Matching one pattern applies the same normalisation, brace expansion and case folding, and `*`
// stops at `/`. A pattern that escapes the root, or is empty, just fails to match instead of
// producing a message.
TEST(WorkspacePatterns, SinglePatternMatch) {
    EXPECT_TRUE(workspace_pattern_matches("Packages/*", "packages/api"));
    EXPECT_TRUE(workspace_pattern_matches("./{apps,libs}/*/", "libs/x"));
    EXPECT_FALSE(workspace_pattern_matches("packages/*", "packages/a/b"));
    EXPECT_FALSE(workspace_pattern_matches("../x", "x"));
    EXPECT_FALSE(workspace_pattern_matches("", ""));
}

// Setting TOLVANE_SEED, parsed as decimal, replays a failing run, and SCOPED_TRACE prints the seed
// with any failure.
TEST(PnpmWorkspaceYaml, RandomTextNeverBreaksTheReader) {
    const char* fixed = std::getenv("TOLVANE_SEED");
    const unsigned seed = fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Fragments are drawn from YAML syntax exercised in the cases above and joined at random.
    const std::string_view pieces[] = {"packages:", " ", "-", "'", "\"", "\\", "#", "[", "]", ",", "\n",
                                       "\r",        "a", "*", "{", "}",  "\t", ":",  "...", "\xc2\xa0"};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // rng() % 40 gives 0 to 39 pieces, so empty text is among the inputs.
        int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
        PnpmWorkspaceYaml got = parse_pnpm_workspace_yaml(text);
        // Random text has no expected output, so only invariants are checked: patterns come out
        // sorted and none is empty.
        EXPECT_TRUE(std::is_sorted(got.patterns.begin(), got.patterns.end())) << text;
        for (const std::string& p : got.patterns) EXPECT_FALSE(p.empty()) << text;
    }
}

}  // namespace
}  // namespace tolvane::node
