/*
 * Exercises the YAML reader, whose Parsed result holds either a value tree or an error string,
 * plus a work_spent flag. The tests cover the order of mapping keys and repeated keys, which
 * unquoted words read as null, and merge keys. They check that errors are one line with a line and
 * column. They also cover the limits on hostile input: node and text caps on alias expansion, a
 * nesting depth that holds for aliases as well, and the Work budget charged during the read. read
 * gives each parse its own default Work.
 */
#include "support/yaml/yaml.h"

#include <gtest/gtest.h>

#include <string>

#include "support/work/work.h"

namespace tolvane::yaml {
namespace {

Parsed read(std::string_view text) {
    Work work;
    return parse(text, work);
}

TEST(Yaml, MappingsKeepDocumentOrderWithTheLastOfRepeatedKeys) {
    Parsed p = read("b: 1\na:\n  - x\n  - 'y'\nb: last\nc: {k: v}\n");
    ASSERT_TRUE(p.value) << p.error;
    ASSERT_TRUE(p.value->is_mapping());
    // Keys keep the order of first appearance: b stays first even though its value comes from the
    // later line.
    EXPECT_EQ(p.value->keys, (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(*p.value->get("b")->string(), "last");
    const Value* a = p.value->get("a");
    ASSERT_TRUE(a && a->is_sequence());
    ASSERT_EQ(a->items.size(), 2u);
    EXPECT_EQ(a->items[1].text, "y");
    EXPECT_EQ(a->items[1].line, 4u);
    EXPECT_EQ(a->items[1].column, 5u);
    EXPECT_EQ(*p.value->get("c")->get("k")->string(), "v");
    EXPECT_EQ(p.value->get("missing"), nullptr);
}

TEST(Yaml, OnlyPlainNullWordsAreNull) {
    Parsed p = read("a:\nb: ~\nc: null\nd: 'null'\ne: \"\"\nf: NULL\ng: nul\n");
    ASSERT_TRUE(p.value) << p.error;
    // Only the unquoted empty value, ~, null and NULL are null; the quoted 'null', the empty
    // double-quoted string and the near miss nul are strings.
    const std::pair<const char*, bool> cases[] = {{"a", true},  {"b", true},  {"c", true}, {"d", false},
                                                  {"e", false}, {"f", true},  {"g", false}};
    for (auto [key, null] : cases) EXPECT_EQ(p.value->get(key)->is_null(), null) << key;
    EXPECT_TRUE(read("").value->is_null());
    EXPECT_TRUE(read("# only a comment\n").value->is_null());
}

TEST(Yaml, MergeKeysAddWhatTheMappingLacks) {
    Parsed p = read(
        "base: &b {x: 1, y: 2}\n"
        "other: &o {y: 3, z: 4}\n"
        "one: {<<: *b, x: 9}\n"
        "two:\n  x: 9\n  <<: [*o, *b]\n"
        "quoted: {'<<': *b}\n");
    ASSERT_TRUE(p.value) << p.error;
    const Value* one = p.value->get("one");
    // A key written in the mapping beats the merged one: x keeps 9, and y is taken from b because
    // one lacks it.
    EXPECT_EQ(one->get("x")->text, "9");
    EXPECT_EQ(one->get("y")->text, "2");
    const Value* two = p.value->get("two");
    EXPECT_EQ(two->get("x")->text, "9");
    EXPECT_EQ(two->get("y")->text, "3");  // the earlier merged mapping wins
    EXPECT_EQ(two->get("z")->text, "4");
    // A quoted '<<' is an ordinary key, so its value stays the aliased mapping rather than being
    // merged.
    EXPECT_TRUE(p.value->get("quoted")->get("<<")->is_mapping());
}

TEST(Yaml, ErrorsAreOneLineWithLineAndColumn) {
    const std::pair<const char*, const char*> cases[] = {
        {"a: [1, 2\n", "line 2, column 1: "},
        {"a: 1\n b: 2\n", "line 2, column 3: "},
        {"a: *nowhere\n", "line 1, column 4: found undefined alias nowhere"},
        {"a: &x [*x]\n", "line 1, column 8: found undefined alias x"},
        {"a: 1\n---\nb: 2\n", "line 2, column 1: expected a single document"},
        {"a: {<<: [{x: 1}, y]}\n", "line 1, column 9: expected a mapping or a list of mappings for merging"},
        {"a:\n  <<: text\n", "line 2, column 7: expected a mapping"},
        {"a: \"\x01\"\n", "line 1, column 5: "},
        {"a: \xff\n", "line 1, column 4: "},
        {"a: 1\n\xc3\xa9: \"\x02\"\n", "line 2, column 5: "},
    };
    for (auto [text, prefix] : cases) {
        Parsed p = read(text);
        EXPECT_FALSE(p.value) << text;
        EXPECT_EQ(p.error.substr(0, std::string(prefix).size()), prefix) << p.error;
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
        // Content errors must not be reported as a spent budget; work_spent is only for running
        // out of work.
        EXPECT_FALSE(p.work_spent);
    }
}

// Ten levels of ten aliases each would expand to 10^10 nodes.
std::string laughs(int levels) {
    // Level 0 anchors ten scalars, and each later level lists ten aliases to the level before. The
    // text grows by one line per level, while the expansion grows tenfold per level.
    std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i <= levels; ++i) {
        std::string prev = "*a" + std::to_string(i - 1);
        text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        for (int j = 0; j < 10; ++j) text += (j ? ", " : "") + prev;
        text += "]\n";
    }
    return text;
}

TEST(Yaml, AliasExpansionIsBoundedByNodes) {
    // Three levels hold about 25,000 nodes, copies of anchors included.
    EXPECT_TRUE(read(laughs(3)).value);
    Parsed p = read(laughs(10));
    ASSERT_FALSE(p.value);
    EXPECT_NE(p.error.find("expands to more than 262144 nodes"), std::string::npos) << p.error;
}

TEST(Yaml, AliasExpansionIsBoundedByText) {
    // Few nodes, but each copy repeats a long scalar.
    std::string text = "a0: &a0 '" + std::string(1 << 20, 'x') + "'\n";
    for (int i = 1; i <= 5; ++i)
        text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + ", *a" +
                std::to_string(i - 1) + "]\n";
    Parsed p = read(text);
    ASSERT_FALSE(p.value);
    EXPECT_NE(p.error.find("bytes of text"), std::string::npos) << p.error;
}

TEST(Yaml, NestingIsBoundedAtTheLimitExactly) {
    // n opening brackets followed by n closing ones nest n flow sequences, so kMaxDepth passes and
    // one level more fails.
    auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(read(nested(kMaxDepth)).value);
    Parsed p = read(nested(kMaxDepth + 1));
    ASSERT_FALSE(p.value);
    EXPECT_NE(p.error.find("deeper than 256"), std::string::npos) << p.error;
    // Deep input far past the limit is refused just as well.
    EXPECT_FALSE(read(nested(1 << 20)).value);
    std::string block;
    // Each "- " line is indented one space more than the one before, which nests 2000 block
    // sequences; block style is refused as well as flow style.
    for (size_t i = 0; i < 2000; ++i) block += std::string(i, ' ') + "- \n";
    EXPECT_FALSE(read(block).value);
}

TEST(Yaml, AnAliasCannotNestPastTheLimit) {
    // The anchor is 200 deep and placed 100 deep: 300 levels.
    std::string anchored = "&a " + std::string(199, '[') + "x" + std::string(199, ']');
    // Neither part passes the limit alone; depth counts where the alias's copy ends up, anchor
    // depth plus placement depth.
    std::string text = "a: [" + anchored + "]\nb: " + std::string(100, '[') + "*a" + std::string(100, ']') + "\n";
    Parsed p = read(text);
    ASSERT_FALSE(p.value);
    EXPECT_NE(p.error.find("deeper than"), std::string::npos) << p.error;
}

TEST(Yaml, WideDocumentsAreReadWhole) {
    // Many keys in one mapping, and many anchors each used once.
    std::string keys = "{";
    // With 100,000 distinct keys plus one repeat, the key count stays 100,000 and k7 takes its
    // last value, as in the ordering test.
    for (int i = 0; i < 100000; ++i) keys += "k" + std::to_string(i) + ": v, ";
    keys += "k7: last}";
    Parsed p = read(keys);
    ASSERT_TRUE(p.value) << p.error;
    EXPECT_EQ(p.value->keys.size(), 100000u);
    EXPECT_EQ(p.value->get("k7")->text, "last");
    std::string anchors = "[";
    for (int i = 0; i < 50000; ++i) anchors += "&a" + std::to_string(i) + " x, *a" + std::to_string(i) + ", ";
    // Redefining &a1 makes the later *a1 resolve to y, not to the first node anchored as a1.
    anchors += "&a1 y, *a1]";
    Parsed q = read(anchors);
    ASSERT_TRUE(q.value) << q.error;
    EXPECT_EQ(q.value->items.back().text, "y");  // a name given again names the later node
}

TEST(Yaml, WorkIsChargedAndASpentBudgetStopsTheRead) {
    Work plenty;
    ASSERT_TRUE(parse(laughs(3), plenty).value);
    uint64_t used = plenty.limit() - plenty.left();
    EXPECT_GE(used, 1000u);  // three levels hold over 1,000 nodes
    // One step short of the measured cost must fail the same parse with work_spent set and the
    // budget spent. The nullptr argument gives this Work no cancellation poll.
    Work scant(nullptr, used - 1);
    Parsed p = parse(laughs(3), scant);
    EXPECT_FALSE(p.value);
    EXPECT_TRUE(p.work_spent);
    EXPECT_TRUE(scant.spent());
}

}  // namespace
}  // namespace tolvane::yaml
