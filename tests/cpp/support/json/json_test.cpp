/*
 * Tests of the JSON parser: how object members are ordered and how repeated keys are handled, the
 * line and column prefix and single-line form of error messages, a limit on error length for large
 * inputs, and depth-limited parsing of deep nesting. Each test parses a literal text and then
 * inspects either the `value` tree or the `error` string.
 */
#include "support/json/json.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::json {
namespace {

// The members come out sorted by key bytes: "Z" before "z", and "a", "b" before the two-byte
// "\xc3\xa9", whose first byte is above ASCII. A repeated key leaves one member holding its last
// value, which is why there are 3 members at the top and 2 inside "a".
TEST(Json, ObjectsKeepByteOrderAndTheLastOfRepeatedKeys) {
    Parsed p = parse(R"({"b": 1, "a": {"z": "1", "Z": "2", "z": "3"}, "\u00e9": true, "b": "last"})");
    ASSERT_TRUE(p.value) << p.error;
    ASSERT_EQ(p.value->members.size(), 3u);
    EXPECT_EQ(p.value->members[0].key, "a");
    EXPECT_EQ(p.value->members[1].key, "b");
    EXPECT_EQ(p.value->members[2].key, "\xc3\xa9");
    EXPECT_EQ(p.value->find("b")->text, "last");
    const Value* a = p.value->find("a");
    ASSERT_TRUE(a && a->is_object());
    ASSERT_EQ(a->members.size(), 2u);
    EXPECT_EQ(a->members[0].key, "Z");
    EXPECT_EQ(a->find("z")->text, "3");
    EXPECT_EQ(p.value->find("missing"), nullptr);
}

TEST(Json, ErrorsAreOneLineWithLineAndColumn) {
    struct Case {
        std::string text;
        std::string prefix;
    };
    const Case cases[] = {
        {"", "line 1, column 1: "},
        {"{\"a\":\n  tru}", "line 2, column 6: "},
        {"[1,]", "line 1, column 4: "},
        {"{} x", "line 1, column 4: "},
        {"1e400", "line 1, column 5: number overflow"},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.text);
        EXPECT_FALSE(p.value) << c.text;
        EXPECT_EQ(p.error.substr(0, c.prefix.size()), c.prefix) << p.error;
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
    }
}

TEST(Json, ErrorDoesNotEchoTheDocument) {
    // An unterminated string one MiB long. The error must stay short even though the input is
    // huge.
    std::string text = "\"" + std::string(1 << 20, 'x');
    Parsed p = parse(text);
    ASSERT_FALSE(p.value);
    EXPECT_LT(p.error.size(), 200u) << p.error.substr(0, 200);
}

TEST(Json, DeepNestingKeepsOnlyTheKindBelowTheKeptDepth) {
    const size_t n = 1000000;
    std::string text = "{\"k\":" + std::string(n, '[') + std::string(n, ']') + "}";
    // The second argument is the depth to keep. The object is depth 1, "k" is depth 2, and the
    // array inside it is depth 3 and kept whole. Its child is depth 4: it is still reported as an
    // array, but it is marked truncated and has no items, even though a million levels follow.
    Parsed p = parse(text, 3);
    ASSERT_TRUE(p.value) << p.error;
    const Value* k = p.value->find("k");
    ASSERT_TRUE(k && k->is_array());
    ASSERT_EQ(k->items.size(), 1u);
    const Value& third = k->items[0];
    EXPECT_FALSE(third.truncated);
    ASSERT_EQ(third.items.size(), 1u);
    const Value& fourth = third.items[0];
    EXPECT_TRUE(fourth.is_array());
    EXPECT_TRUE(fourth.truncated);
    EXPECT_TRUE(fourth.items.empty());

    // A million unclosed "{" must give an error, not a value.
    Parsed unbalanced = parse(std::string(n, '{'));
    EXPECT_FALSE(unbalanced.value);
}

}  // namespace
}  // namespace tolvane::json
