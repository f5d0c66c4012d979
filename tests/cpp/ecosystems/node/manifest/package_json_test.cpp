/*
 * Tests parse_package_json through messages, which parses text as web/package.json and returns the
 * error messages, optionally handing back the manifest. The cases pin the text of each field error
 * and the fixed order fields are checked in. They check that invalid JSON gives one error and an
 * empty invalid manifest, and that repeated keys keep their last value. They also fix how
 * workspace patterns are cleaned and check that deeply nested values are only type-checked.
 */
#include "ecosystems/node/manifest/package_json.h"

#include <gtest/gtest.h>

namespace tolvane::node {
namespace {

std::vector<std::string> messages(std::string_view text, PackageManifest* out = nullptr) {
    std::vector<RawNodeParseError> errors;
    PackageManifest m = parse_package_json("web/package.json", text, errors);
    std::vector<std::string> texts;
    for (const auto& e : errors) {
        // Every error must carry the path the manifest was parsed under.
        EXPECT_EQ(e.path, "web/package.json");
        texts.push_back(e.message);
    }
    // The manifest is moved out only when the caller asks for it.
    if (out) *out = std::move(m);
    return texts;
}

using Messages = std::vector<std::string>;

TEST(PackageJson, FieldErrors) {
    struct Case {
        const char* text;
        Messages expected;
    };
    // null for name or packageManager passes silently, but not for object fields; member errors
    // come in key order, b before vue, and bad workspace entries by index, with blank strings
    // counted as empty.
    const Case cases[] = {
        {R"({"name": null, "packageManager": null})", {}},
        {R"({"name": 5})", {"`name` must be a string"}},
        {R"({"packageManager": ["pnpm"]})", {"`packageManager` must be a string"}},
        {R"({"dependencies": null})", {"`dependencies` must be an object"}},
        {R"({"devDependencies": "react"})", {"`devDependencies` must be an object"}},
        {R"({"optionalDependencies": 1, "scripts": []})",
         {"`optionalDependencies` must be an object", "`scripts` must be an object"}},
        {R"({"dependencies": {"react": "^18", "vue": {"v": 3}, "b": null}})",
         {"`dependencies.b` must be a string", "`dependencies.vue` must be a string"}},
        {R"({"engines": {"node": ">=18", "npm": 9}})", {"`engines.npm` must be a string"}},
        {R"({"workspaces": "packages/*"})", {"`workspaces` must be an array or an object with `packages`"}},
        {R"({"workspaces": null})", {"`workspaces` must be an array or an object with `packages`"}},
        // Yarn 1's hoisting rules alone are valid and declare nothing.
        {R"({"workspaces": {"nohoist": []}})", {}},
        {R"({"workspaces": {"nohoist-typo": []}})", {"`workspaces` object must contain a `packages` array"}},
        {R"({"workspaces": {"packages": "a"}})", {"`workspaces.packages` must be an array"}},
        {R"({"workspaces": ["  ", 3, "apps/*", [], ""]})",
         {"`workspaces` pattern at index 0 is empty", "`workspaces` pattern at index 1 must be a string",
          "`workspaces` pattern at index 3 must be a string", "`workspaces` pattern at index 4 is empty"}},
        // Fields are read in a fixed order, whatever the order in the file.
        {R"({"scripts": 1, "workspaces": 1, "name": 1, "engines": 1, "packageManager": 1})",
         {"`name` must be a string", "`packageManager` must be a string", "`engines` must be an object",
          "`scripts` must be an object", "`workspaces` must be an array or an object with `packages`"}},
        {R"([])", {"package.json root must be an object"}},
        {R"("x")", {"package.json root must be an object"}},
    };
    for (const Case& c : cases) EXPECT_EQ(messages(c.text), c.expected) << c.text;
}

TEST(PackageJson, InvalidJsonGivesTheEmptyInvalidManifest) {
    for (const char* text : {"", "  \n", "{\"name\": \"a\",}", "{\"workspaces\": [\"a\"]"}) {
        PackageManifest m;
        Messages got = messages(text, &m);
        ASSERT_EQ(got.size(), 1u) << text;
        // Each invalid text gives exactly one error beginning with invalid JSON: line, from empty
        // input to a trailing comma and an unclosed object.
        EXPECT_EQ(got[0].rfind("invalid JSON: line ", 0), 0u) << got[0];
        EXPECT_FALSE(m.manifest_valid);
        EXPECT_FALSE(m.declares_workspaces);
        EXPECT_FALSE(m.name);
    }
}

TEST(PackageJson, FieldsAndTheLastOfRepeatedKeys) {
    PackageManifest m;
    // Repeated keys keep their last value, as with name and react, while React differs by case and
    // stays a separate key.
    Messages got = messages(R"({
        "name": "first", "version": "1.0.0", "name": "web",
        "packageManager": " pnpm@9.1.0 ",
        "engines": {"node": ">=18", "npm": ">=9"},
        "dependencies": {"react": "^18.0.0", "React": "x", "react": "^18.2.0"},
        "devDependencies": {"vite": "^5"},
        "optionalDependencies": {"fsevents": "*"},
        "scripts": {"build": "vite build", "dev": "vite"},
        "workspaces": {"packages": [" apps/* ", "libs/*", "apps/*", "\u3000apps/*"]}
    })",
                            &m);
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(m.manifest_valid);
    EXPECT_EQ(m.name, "web");
    // packageManager is kept untrimmed.
    EXPECT_EQ(m.package_manager, " pnpm@9.1.0 ");
    EXPECT_EQ(m.engines_node, ">=18");
    EXPECT_EQ(m.dependencies, (StringMap{{"React", "x"}, {"react", "^18.2.0"}}));
    EXPECT_EQ(m.dev_dependencies, (StringMap{{"vite", "^5"}}));
    EXPECT_EQ(m.optional_dependencies, (StringMap{{"fsevents", "*"}}));
    EXPECT_EQ(m.scripts, (StringMap{{"build", "vite build"}, {"dev", "vite"}}));
    EXPECT_TRUE(m.declares_workspaces);
    // Workspace patterns are trimmed and deduplicated in first-seen order, so the four entries
    // reduce to two.
    EXPECT_EQ(m.workspace_patterns, (std::vector<std::string>{"apps/*", "libs/*"}));
}

TEST(PackageJson, WorkspacesKeyAloneDeclaresAWorkspace) {
    PackageManifest m;
    // The workspaces key alone declares a workspace even when packages is not an array, and the
    // manifest stays valid; parsing into m again replaces the flag.
    messages(R"({"workspaces": {"packages": 1}})", &m);
    EXPECT_TRUE(m.declares_workspaces);
    EXPECT_TRUE(m.workspace_patterns.empty());
    EXPECT_TRUE(m.manifest_valid);
    messages(R"({"name": "x"})", &m);
    EXPECT_FALSE(m.declares_workspaces);
}

TEST(PackageJson, DeeplyNestedValuesAreOnlyTypeChecked) {
    // Half a million nesting levels per value; each gives one type error for its field, and the
    // manifest stays valid.
    const size_t n = 500000;
    std::string deep = std::string(n, '[') + std::string(n, ']');
    PackageManifest m;
    Messages got = messages("{\"name\": " + deep + ", \"dependencies\": {\"a\": " + deep +
                                "}, \"workspaces\": [" + deep + "]}",
                            &m);
    EXPECT_EQ(got, (Messages{"`name` must be a string", "`dependencies.a` must be a string",
                             "`workspaces` pattern at index 0 must be a string"}));
    EXPECT_TRUE(m.manifest_valid);
}

}  // namespace
}  // namespace tolvane::node
