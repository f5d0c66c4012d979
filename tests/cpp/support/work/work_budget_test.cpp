// The per-scan work budget as the matchers charge it: what a test costs,
// what a spent budget does, and the cancellation poll.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileset/walk.h"
#include "support/gitignore/gitignore.h"
#include "support/glob/glob.h"
#include "support/work/work.h"
#include "testing/scratch.h"

namespace tolvane {
namespace {

glob::Glob must(std::string_view pattern) {
    auto r = glob::Glob::compile(pattern, gitignore::rule_glob_options());
    EXPECT_TRUE(std::holds_alternative<glob::Glob>(r)) << pattern;
    return std::get<glob::Glob>(std::move(r));
}

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

uint64_t used(const Work& w) { return w.limit() - w.left(); }

// One row per matcher shape: literal, "*suffix", the word-sized automaton
// read forward, backward and from both ends, and the large automaton.
struct Row {
    std::string pattern;
    std::string path;
    bool hit;
};

std::vector<Row> rows() {
    const std::string deep = repeat("d/", 500) + "zz";
    return {
        {"src/main.py", "src/main.py", true},
        {"*.py", "main.py", true},
        {"a?c[de]", "abce", true},
        {"**/zz", deep, true},
        {"d/**/zz", deep, true},
        {repeat("**/", 100) + "zz", deep, true},
        {repeat("**/", 100) + "zy", deep, false},
    };
}

TEST(WorkBudget, EachTestCostsAtMostPatternTimesPathAndAnswersAsUnbudgeted) {
    for (const Row& r : rows()) {
        glob::Glob g = must(r.pattern);
        Work w;
        EXPECT_EQ(g.matches(r.path, w), r.hit) << r.pattern;
        EXPECT_EQ(g.matches(r.path), r.hit) << r.pattern;
        EXPECT_GE(used(w), 1u) << r.pattern;
        // Splits are visited as well as consuming states, and a state of the large
        // automaton weighs more than one of the word-sized one: a constant more.
        EXPECT_LE(used(w), 64 * (r.pattern.size() + 1) * (r.path.size() + 1)) << r.pattern;
        EXPECT_FALSE(w.spent());
    }
}

TEST(WorkBudget, ABudgetOfExactlyTheCostSufficesOneStepLessSpendsIt) {
    for (const Row& r : rows()) {
        glob::Glob g = must(r.pattern);
        Work measure;
        g.matches(r.path, measure);
        const uint64_t cost = used(measure);

        Work exact({}, cost);
        EXPECT_EQ(g.matches(r.path, exact), r.hit) << r.pattern;
        EXPECT_FALSE(exact.spent()) << r.pattern;
        EXPECT_EQ(exact.left(), 0u);

        Work short_by_one({}, cost - 1);
        EXPECT_FALSE(g.matches(r.path, short_by_one)) << r.pattern;
        EXPECT_TRUE(short_by_one.spent()) << r.pattern;
        // Spent stays spent: nothing more is matched, even the cheapest test.
        EXPECT_FALSE(must("*.py").matches("a.py", short_by_one));
    }
}

TEST(WorkBudget, ALargeAutomatonStopsPartWayThroughOneTest) {
    // Some 2,000 states over a 1,000-byte path: millions of steps unbudgeted.
    glob::Glob g = must(repeat("**/", 1000) + "zy");
    const std::string deep = repeat("d/", 500) + "zz";
    Work w({}, 10000);
    EXPECT_FALSE(g.matches(deep, w));
    EXPECT_TRUE(w.spent());
    Work measure;
    g.matches(deep, measure);
    EXPECT_GT(used(measure), 1000000u);
}

TEST(WorkBudget, PatternLengthCap) {
    const std::string at_cap = repeat("a", glob::kMaxPatternBytes - 1) + "*";
    EXPECT_TRUE(std::holds_alternative<glob::Glob>(glob::Glob::compile(at_cap)));
    auto over = glob::Glob::compile(at_cap + "b");
    ASSERT_TRUE(std::holds_alternative<std::string>(over));
    EXPECT_EQ(std::get<std::string>(over), glob::kPatternTooLong);
    // An ignore rule is measured whole, literal prefix included; a long
    // comment is no rule at all.
    gitignore::RuleSetBuilder b;
    EXPECT_EQ(b.add_line(repeat("d/", glob::kMaxPatternBytes / 2)), std::nullopt);
    EXPECT_EQ(b.add_line(repeat("d/", glob::kMaxPatternBytes / 2) + "x"), std::string(glob::kPatternTooLong));
    EXPECT_EQ(b.add_line("#" + repeat("x", 10 * glob::kMaxPatternBytes)), std::nullopt);
}

TEST(WorkBudget, EveryRuleTriedCostsAStep) {
    // Rules no index takes, none matching: every one is tried.
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "x" + std::to_string(i) + "*y\n" + "dir" + std::to_string(i) + "/\n";
    gitignore::RuleSet rules = gitignore::RuleSet::parse(text);
    Work w;
    EXPECT_EQ(rules.matched("src/main.py", false, w), gitignore::Match::None);
    EXPECT_GE(used(w), 2000u);
    Work tight({}, 500);
    EXPECT_EQ(rules.matched("src/main.py", false, tight), gitignore::Match::None);
    EXPECT_TRUE(tight.spent());
    EXPECT_EQ(rules.matched("x1zy", false), gitignore::Match::Ignore);
}

TEST(WorkBudget, LineErrorsAndRuleCountAreCapped) {
    gitignore::ParseReport report;
    gitignore::RuleSet s = gitignore::RuleSet::parse(repeat("[\n", 150) + "ok\n", report);
    EXPECT_EQ(s.size(), 1u);
    ASSERT_EQ(report.errors.size(), gitignore::kMaxLineErrors);
    EXPECT_EQ(report.errors.back().line, gitignore::kMaxLineErrors);
    EXPECT_EQ(report.more_errors, 50u);

    gitignore::ParseReport exact;
    EXPECT_EQ(gitignore::RuleSet::parse("a\nb\nc\n", exact, 3).size(), 3u);
    EXPECT_FALSE(exact.too_many_rules);
    gitignore::ParseReport over;
    EXPECT_TRUE(gitignore::RuleSet::parse("a\nb\nc\nd\n", over, 3).empty());
    EXPECT_TRUE(over.too_many_rules);
}

TEST(WorkBudget, CancellationIsPolledAndUnwinds) {
    int polls = 0;
    Work w([&] { return ++polls == 3; });
    for (int i = 0; i < 2; ++i) w.tick(Work::kPollInterval);
    EXPECT_EQ(polls, 2);
    w.tick(Work::kPollInterval - 1);
    EXPECT_EQ(polls, 2);  // not yet a whole interval
    EXPECT_THROW(w.tick(1), Cancelled);
    EXPECT_EQ(polls, 3);

    // Matching work counts towards the poll as well.
    int asked = 0;
    Work matching([&] { return ++asked > 0; });
    glob::Glob g = must(repeat("**/", 1000) + "zy");
    EXPECT_THROW(
        for (int i = 0; i < 100; ++i) g.matches(repeat("d/", 500), matching), Cancelled);
    EXPECT_EQ(asked, 1);
}

// Rules are released when the walk leaves their directory: two sibling
// files that together pass the cap on rules in force are both read, while
// the same two nested are not.
TEST(WorkBudget, RulesInForceAreReleasedWithTheirDirectory) {
    const size_t half = gitignore::kMaxRulesInForce / 2 + 1;
    std::string rules;
    for (size_t i = 0; i < half; ++i) rules += "r" + std::to_string(i) + "*\n";
    auto omitted = [](const FileSet& fs) {
        std::vector<std::string> out;
        for (const FileIssue& i : fs.issues()) out.push_back(i.message);
        return out;
    };
    testing::ScratchDir d;
    for (std::string dir : {"siblings/a", "siblings/b", "nested/a", "nested/a/b"}) {
        testing::write_file(d.path(), dir + "/.gitignore", rules);
        testing::write_file(d.path(), dir + "/f.txt", "");
    }
    Work unlimited({}, UINT64_MAX);
    FileSet siblings = walk_fs(d.path() + "/siblings", std::nullopt, false, {}, std::nullopt, unlimited);
    EXPECT_EQ(omitted(siblings), std::vector<std::string>{});
    EXPECT_EQ(siblings.files().size(), 4u);
    FileSet nested = walk_fs(d.path() + "/nested", std::nullopt, false, {}, std::nullopt, unlimited);
    EXPECT_EQ(omitted(nested), std::vector<std::string>{"ignore file a/b/.gitignore is not read: more than " +
                                                        std::to_string(gitignore::kMaxRulesInForce) +
                                                        " ignore rules would be in force (rule lines counted)"});
}

}  // namespace
}  // namespace tolvane
