#include "support/gitignore/gitignore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::gitignore {
namespace {

struct Case {
    const char* rules;
    const char* path;
    bool is_dir;
    Match expected;
};

constexpr Match I = Match::Ignore;
constexpr Match W = Match::Whitelist;
constexpr Match N = Match::None;

TEST(Gitignore, RuleTable) {
    const std::vector<Case> cases = {
        // names without "/" match at any depth, as file or directory
        {"foo", "foo", false, I},
        {"foo", "a/b/foo", true, I},
        {"foo", "foobar", false, N},
        {"*.py", "a/x.py", false, I},
        {"*.py", "a/x.pyc", false, N},
        {"*.py", ".py", false, I},
        {"*", ".hidden", false, I},
        // comments, blanks, escapes, trailing spaces
        {"# foo", "# foo", false, N},
        {"\\#foo", "#foo", false, I},
        {"\\!foo", "!foo", false, I},
        {"foo  ", "foo", false, I},
        {"foo\\ ", "foo ", false, I},
        {"foo\\ ", "foo", false, N},
        {"foo\t", "foo", false, N},
        {"   ", " ", false, N},
        // negation: the last matching line wins
        {"*.log\n!keep.log", "keep.log", false, W},
        {"!keep.log\n*.log", "keep.log", false, I},
        {"*.log\n!keep.log", "other.log", false, I},
        // directory-only rules
        {"build/", "build", true, I},
        {"build/", "build", false, N},
        {"build/", "x/build", true, I},
        {"!build/\nbuild", "build", true, I},
        // a leading or inner "/" anchors to the rule file's directory
        {"/foo", "foo", false, I},
        {"/foo", "a/foo", false, N},
        {"a/foo", "a/foo", false, I},
        {"a/foo", "x/a/foo", false, N},
        {"a/*.py", "a/x.py", false, I},
        {"a/*.py", "a/b/x.py", false, N},
        {"doc/frotz/", "doc/frotz", true, I},
        // the "**" forms
        {"**/foo", "foo", false, I},
        {"**/foo", "a/b/foo", false, I},
        {"**/foo/bar", "x/foo/bar", false, I},
        {"abc/**", "abc/x/y", false, I},
        {"abc/**", "abc", true, N},
        {"a/**/b", "a/b", false, I},
        {"a/**/b", "a/x/y/b", false, I},
        {"a**/b", "a/x/b", false, I},  // git reads the part after the literal "a" as a pattern of its own
        {"a**/b", "ab/b", false, I},
        {"a/**\\/b", "a/b", false, N},
        // classes and "?"
        {"[ab].txt", "b.txt", false, I},
        {"[!ab].txt", "b.txt", false, N},
        {"x?z", "x/z", false, N},
        {"a[/]b", "a/b", false, N},
        // case matters
        {"Foo", "foo", false, N},
        // CRLF endings and a byte-order mark
        {"\xEF\xBB\xBF" "foo\r\nbar\r\n", "foo", false, I},
        {"foo\r\nbar\r", "bar", false, I},
        // "/" alone, "!" alone and an empty anchored rule match nothing
        {"/\n!\n//", "x", false, N},
        // the name and extension indexes: keys of one length and first byte, an empty extension
        {"abc\n*.log", "abd", false, N},
        {"abc\n*.log", "x.lot", false, N},
        {"abc\n*.log", "b/abc", false, I},
        {"*.", "x.", false, I},
        {"*.", "x", false, N},
    };
    for (const Case& c : cases) {
        RuleSet s = RuleSet::parse(c.rules);
        EXPECT_EQ(s.matched(c.path, c.is_dir), c.expected)
            << "rules '" << c.rules << "' path '" << c.path << "' dir " << c.is_dir;
    }
}

// Index keys of 63 bytes and more share one length class; the key itself decides.
TEST(Gitignore, LongNamesAroundTheIndexLengthClass) {
    for (size_t rule : {62, 63, 64, 100})
        for (size_t name : {62, 63, 64, 100}) {
            RuleSet s = RuleSet::parse(std::string(rule, 'n') + "\n*." + std::string(rule, 'e'));
            Match want = rule == name ? I : N;
            EXPECT_EQ(s.matched("d/" + std::string(name, 'n'), false), want) << rule << " " << name;
            EXPECT_EQ(s.matched("x." + std::string(name, 'e'), false), want) << rule << " " << name;
        }
}

TEST(Gitignore, BadLinesAreReportedWithTheirNumbersAndTheRestApplies) {
    std::vector<LineError> errors;
    RuleSet s = RuleSet::parse("a.py\n\n[unclosed\nb.py\nc\\\n!a.py", &errors);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].line, 3u);
    EXPECT_EQ(errors[0].message, "unclosed character class");
    EXPECT_EQ(errors[1].line, 5u);
    EXPECT_EQ(errors[1].message, "trailing backslash escapes nothing");
    EXPECT_EQ(s.matched("b.py", false), Match::Ignore);
    EXPECT_EQ(s.matched("a.py", false), Match::Whitelist);
}

TEST(Gitignore, DeeperRuleSetsDecideFirst) {
    ScopedRules root{"", RuleSet::parse("build/\n*.log")};
    ScopedRules web{"apps/web", RuleSet::parse("!build/\n/local")};
    const Chain outer{&root, nullptr};
    const Chain order{&web, &outer};
    Work work;
    EXPECT_EQ(decide(&order, "apps/web/build", true, work), Match::Whitelist);
    EXPECT_EQ(decide(&order, "build", true, work), Match::Ignore);
    EXPECT_EQ(decide(&order, "apps/web/local", false, work), Match::Ignore);
    EXPECT_EQ(decide(&order, "local", false, work), Match::None);
    EXPECT_EQ(decide(&order, "apps/web/x.log", false, work), Match::Ignore);
    // A rule file never decides for its own directory.
    EXPECT_FALSE(applies_to("apps/web", "apps/web"));
    EXPECT_FALSE(applies_to("apps/web", "apps/webx/a"));
    EXPECT_TRUE(applies_to("apps/web", "apps/web/a"));
}

}  // namespace
}  // namespace tolvane::gitignore
