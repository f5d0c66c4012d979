#include "ecosystems/python/manifest/requirement_lines.h"

#include <gtest/gtest.h>

namespace tolvane::python {
namespace {

using Kind = RequirementLine::Kind;

// What pip's option parser makes of a line; the forms its differential
// test against pip does not generate.
TEST(RequirementLines, OptionsAsOptparseReadsThem) {
    struct Case {
        std::string_view line;
        Kind kind;
        std::string_view text;
    };
    const Case cases[] = {
        {"-r a.txt", Kind::Include, "a.txt"},
        {"-ra.txt", Kind::Include, "a.txt"},
        {"--requirement=a.txt", Kind::Include, "a.txt"},
        {"--requirement\ta.txt", Kind::Include, "a.txt"},
        {"--requirem a.txt", Kind::Include, "a.txt"},         // a prefix of one long option only
        {"--require a.txt", Kind::Other, ""},                 // also --require-hashes: ambiguous, refused
        {"--cons=c.txt", Kind::Constraint, "c.txt"},
        {"--con=c.txt", Kind::Other, ""},                     // --constraint or --config-settings
        {"-r 'my file.txt'", Kind::Include, "my file.txt"},
        {"-r \"a\\\"b.txt\"", Kind::Include, "a\"b.txt"},
        {"-r my\\ file.txt", Kind::Include, "my file.txt"},
        {"-r 'open", Kind::Other, ""},                        // shlex refuses an unclosed quote
        {"-r a.txt -r b.txt", Kind::Include, "a.txt"},        // the first one only
        {"-c c.txt -r a.txt", Kind::Include, "a.txt"},        // -r wins over -c
        {"-- -r a.txt", Kind::Other, ""},                     // after "--" nothing is an option
        {"--pre=yes", Kind::Other, ""},                       // a flag takes no value
        {"-x", Kind::Other, ""},
        {"-r", Kind::Other, ""},                              // the value is missing
        {"flask -r a.txt", Kind::Requirement, "flask"},       // a requirement line: its options do not include
        {"flask  --hash=sha256:00", Kind::Requirement, "flask"},
        {"flask>=2 ; python_version > '3'", Kind::Requirement, "flask>=2 ; python_version > '3'"},
        {"-e ./pkg", Kind::Editable, "./pkg"},
        {"name -e ./pkg", Kind::Editable, "name"},
        {"--index-url https://x/simple", Kind::Other, ""},
    };
    for (const Case& c : cases) {
        RequirementLine got = parse_requirement_line(c.line);
        EXPECT_EQ(got.kind, c.kind) << c.line;
        EXPECT_EQ(got.text, c.text) << c.line;
    }
}

TEST(RequirementLines, BreaksContinuationsAndComments) {
    using V = std::vector<std::string>;
    EXPECT_EQ(requirement_lines("\xef\xbb\xbf" "a\rb\r\nc\nd\x0c" "e\x0b" "f\x1cg"), (V{"a", "b", "c", "d", "e", "f", "g"}));
    EXPECT_EQ(requirement_lines("x\xc2\x85y\xe2\x80\xa8z"), (V{"x", "y", "z"}));
    // "\" joins without a space; a comment line ends the join.
    EXPECT_EQ(requirement_lines("fla\\\nsk\nb \\\n# note\nc\n"), (V{"flask", "b", "c"}));
    EXPECT_EQ(requirement_lines("a\t# c\nb#c\n  # only\n\n   \n"), (V{"a", "b#c"}));
    // A BOM only at the start; the last line may lack its break.
    EXPECT_EQ(requirement_lines("a\n\xef\xbb\xbf" "b"), (V{"a", "\xef\xbb\xbf" "b"}));
    EXPECT_EQ(requirement_lines("tail \\"), (V{"tail"}));
}

}  // namespace
}  // namespace tolvane::python
