#include "support/text/white_space.h"

#include <gtest/gtest.h>

namespace tolvane::text {
namespace {

TEST(WhiteSpace, TrimAndSplitUseUnicodeWhiteSpace) {
    struct Case {
        std::string_view in;
        std::string_view trimmed;
        std::vector<std::string_view> words;
    };
    const Case cases[] = {
        {"", "", {}},
        {" \t\r\n\v\f", "", {}},
        {"  a b  ", "a b", {"a", "b"}},
        // U+00A0, U+3000, U+2028, U+0085 are white space
        {"\xc2\xa0x\xe3\x80\x80y\xe2\x80\xa8", "x\xe3\x80\x80y", {"x", "y"}},
        {"\xc2\x85z\xc2\x85", "z", {"z"}},
        // U+200B (zero width space) and U+FEFF are not; nor is U+00E9
        {"\xe2\x80\x8bq\xef\xbb\xbf", "\xe2\x80\x8bq\xef\xbb\xbf", {"\xe2\x80\x8bq\xef\xbb\xbf"}},
        {" \xc3\xa9 ", "\xc3\xa9", {"\xc3\xa9"}},
        // U+1680 and U+205F
        {"\xe1\x9a\x80" "a" "\xe2\x81\x9f" "b", "a\xe2\x81\x9f" "b", {"a", "b"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim(c.in), c.trimmed) << c.in;
        EXPECT_EQ(split_white_space(c.in), c.words) << c.in;
    }
}

}  // namespace
}  // namespace tolvane::text
