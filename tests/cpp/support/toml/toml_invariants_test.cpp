// Documents found by fuzzing that break invariants inside toml++: each must
// come back as an error with a position, in every build (the sanitizer build
// keeps assertions on and traps unreachable code, so either aborts here).
#include "support/toml/toml.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

TEST(TomlInvariants, DatesFollowedBySpaceAndDigitAreErrors) {
    for (const char* doc : {"d = 1979-05-27 5\n", "d = 1979-05-2s 5", "d=1979-05-2x 5 \"\"2:00Z\n",
                            "[t]\nd = 1979-05-27 5\n"}) {
        auto parsed = tolvane::toml::parse(doc);
        auto* error = std::get_if<std::string>(&parsed);
        ASSERT_NE(error, nullptr) << doc;
        EXPECT_NE(error->find("(line "), std::string::npos) << *error;
    }
}

// Characters outside strings that toml++'s white-space test has no answer
// for: U+00A1, U+0450, U+3001, U+FC00 in the places white space may stand.
TEST(TomlInvariants, StrayNonAsciiCharactersAreErrors) {
    for (const char* doc : {"\xC2\xA1", "a = 1\n\xD1\x90 = 2\n", "  \xE3\x80\x81", "a = 1 \xEF\xB0\x80\n",
                            "[t]\xC2\xA1\n", "a = [1, \xD1\x90]\n"}) {
        auto parsed = tolvane::toml::parse(doc);
        auto* error = std::get_if<std::string>(&parsed);
        ASSERT_NE(error, nullptr) << doc;
        EXPECT_NE(error->find("(line "), std::string::npos) << *error;
    }
    // The same characters inside strings and comments are fine.
    auto parsed = tolvane::toml::parse("a = \"\xC2\xA1\xD1\x90\xE3\x80\x81\" # \xEF\xB0\x80\n");
    ASSERT_TRUE(std::holds_alternative<tolvane::toml::Value>(parsed));
    EXPECT_EQ(*std::get<tolvane::toml::Value>(parsed).get("a")->string(), "\xC2\xA1\xD1\x90\xE3\x80\x81");
}

TEST(TomlInvariants, DateTimeWithSpaceStillParses) {
    auto parsed = tolvane::toml::parse("d = 1979-05-27 07:32:00\n");
    auto* value = std::get_if<tolvane::toml::Value>(&parsed);
    ASSERT_NE(value, nullptr);
    ASSERT_NE(value->get("d"), nullptr);
    EXPECT_EQ(value->get("d")->kind, tolvane::toml::Kind::Datetime);
}

}  // namespace
