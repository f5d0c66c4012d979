/*
 * Checks the TOML wrapper, whose parse returns either a Value or an error string. Root and table
 * keys come back in byte order, not document order. Lookups of missing keys, of the wrong kind, or
 * by name on an array give null. Mutated seed documents must each end as a value or as a one-line
 * error that names a line.
 */
#include "support/toml/toml.h"

#include <gtest/gtest.h>

#include <random>

namespace tolvane::toml {
namespace {

TEST(Toml, LookupsAndKeyOrder) {
    auto parsed = parse("b = 1\nA = 'x'\n[t]\n\"é\" = [1, 'two']\nz = {}\n");
    ASSERT_TRUE(std::holds_alternative<Value>(parsed));
    const Value& root = std::get<Value>(parsed);
    // Byte order: 'A' (0x41) sorts before 'b' and 't', and in t 'z' (0x7A) sorts before é, whose
    // UTF-8 lead byte is 0xC3.
    EXPECT_EQ(root.keys, (std::vector<std::string>{"A", "b", "t"}));
    ASSERT_TRUE(root.get("A") && root.get("A")->string());
    EXPECT_EQ(*root.get("A")->string(), "x");
    EXPECT_EQ(root.get("b")->integer, 1);
    // An integer value has no string view, so string() gives null rather than a converted text.
    EXPECT_EQ(root.get("b")->string(), nullptr);
    EXPECT_EQ(root.get("missing"), nullptr);
    const Value* t = root.get("t");
    EXPECT_EQ(t->keys, (std::vector<std::string>{"z", "\xc3\xa9"}));
    EXPECT_TRUE(t->get("z")->is_table());
    EXPECT_EQ(t->get("\xc3\xa9")->items.size(), 2u);
    // An array holds its elements in items; a lookup by key on it finds nothing.
    EXPECT_EQ(t->get("\xc3\xa9")->get("x"), nullptr);
}

// Inputs that trip the library's own assertions or its recursion, then
// seeded mutations of small documents: every one must come back as a value
// or an error (the sanitizer build runs this too).
TEST(Toml, HostileInputNeverCrashes) {
    std::vector<std::string> seeds = {
        "[[[", "[[", "[", "[a.[", "a = 1\xc3\xa9", "a =\xc3\xa9", "\xc3\xa9 = 1", "a = 1\xc2\xa0",
        "a = \"\"\"x\\\n \xc3\xa9y\"\"\"", "a = [1,\xe3\x80\x80 2]", "a = [[[", "a = {{", "a.=1", "[a]\n[[a]]", "a = \"\\u", "a = '''",
        "a = 1979-05-27T", "\xef\xbb\xbf[a]", std::string("a = \"\0\"", 7), "a = [1,\n[2,\n{b=3}]]",
        "[project]\nname = \"x\"\ndependencies = [\"a\", {b = 1}]\n[tool.poetry.group.dev.dependencies]\nc = \"*\"\n",
    };
    std::string deep;
    // 3000 unclosed '{a=[' pairs nest 6000 levels deep, aimed at the parser's recursion; as a seed
    // it is mutated too.
    for (int i = 0; i < 3000; ++i) deep += "{a=[";
    seeds.push_back("x = " + deep);
    const char* pieces[] = {"[", "]", "{", "}", "=", ".", ",", "\"", "'", "\n", "#", "\\", "[[", "]]", "'''", "\"\"\"",
                            "a", "1", "\xff", "\xc3", " ", "\t", "\r"};
    unsigned seed = std::random_device{}();
    // The seed changes on every run, and the trace puts it into each failure message so that the
    // run can be repeated with that seed fixed.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (const std::string& s : seeds) {
        parse(s);
        for (int round = 0; round < 300; ++round) {
            std::string doc = s;
            // Each round makes 1 to 4 edits. With even odds it erases 1 to 3 bytes at pos, and
            // erase stops at the end. Otherwise it inserts a random piece, which may go at size()
            // and so append. An empty document can only grow.
            for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) {
                size_t pos = doc.empty() ? 0 : rng() % (doc.size() + 1);
                if (rng() % 2 && !doc.empty() && pos < doc.size()) {
                    doc.erase(pos, 1 + rng() % 3);
                } else {
                    doc.insert(pos, pieces[rng() % (sizeof pieces / sizeof *pieces)]);
                }
            }
            auto result = parse(doc);
            if (auto* error = std::get_if<std::string>(&result)) {
                // Errors must stay on one line and carry a "(line " position, however mangled the
                // input.
                EXPECT_EQ(error->find('\n'), std::string::npos);
                EXPECT_NE(error->find("(line "), std::string::npos) << *error;
            }
        }
    }
}

}  // namespace
}  // namespace tolvane::toml
