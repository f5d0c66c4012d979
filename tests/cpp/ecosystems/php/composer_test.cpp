/*
 * Checks the Composer readers. parse_composer_json maps composer.json into typed fields plus
 * per-field type errors, parse_composer_lock collects locked versions and platform constraints,
 * is_platform_package classifies package names, and code_contains searches PHP source outside
 * comments and string literals.
 */
#include "ecosystems/php/composer.h"

#include <gtest/gtest.h>

namespace tolvane::php {
namespace {

TEST(ComposerJson, Fields) {
    ParsedComposer p = parse_composer_json(R"({
        "name": "laravel/laravel", "type": "project",
        "require": {"php": "^8.2", "ext-pdo": "*", "laravel/framework": "^11.0"},
        "require-dev": {"phpunit/phpunit": "^11"},
        "extra": {"public-dir": "web"},
        "config": {"platform": {"php": "8.2.12"}, "sort-packages": true}
    })");
    ASSERT_TRUE(p.manifest) << p.error;
    const ComposerJson& m = *p.manifest;
    EXPECT_EQ(m.name, "laravel/laravel");
    EXPECT_EQ(m.type, "project");
    // require comes back ordered by package name, not file order. Keys the manifest does not
    // model, such as sort-packages, are ignored.
    EXPECT_EQ(m.require, (Requirements{{"ext-pdo", "*"}, {"laravel/framework", "^11.0"}, {"php", "^8.2"}}));
    EXPECT_EQ(m.require_dev, (Requirements{{"phpunit/phpunit", "^11"}}));
    EXPECT_EQ(m.public_dir, "web");
    EXPECT_EQ(m.platform_php, "8.2.12");
    EXPECT_TRUE(m.errors.empty());
}

// A field of the wrong type inside an object gives a named error while the manifest is still
// built; a wrong-typed `extra` or `config` as a whole is passed over without an error.
TEST(ComposerJson, Errors) {
    struct Case {
        const char* text;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {R"({"name": 1, "require": []})", {"`name` must be a string", "`require` must be an object"}},
        {R"({"require": {"a/b": 1, "c/d": "^1"}})", {"`require.a/b` must be a string"}},
        {R"({"extra": {"public-dir": false}, "config": {"platform": {"php": 8}}})",
         {"`extra.public-dir` must be a string", "`config.platform.php` must be a string"}},
        {R"({"extra": [], "config": "x"})", {}},
    };
    for (const Case& c : cases) {
        ParsedComposer p = parse_composer_json(c.text);
        ASSERT_TRUE(p.manifest) << c.text;
        EXPECT_EQ(p.manifest->errors, c.errors) << c.text;
    }
    // Text that is not JSON, or whose root is not an object, gives no manifest and a non-empty
    // error.
    for (const char* bad : {"[]", "{", "", "\"x\""}) {
        ParsedComposer p = parse_composer_json(bad);
        EXPECT_FALSE(p.manifest) << bad;
        EXPECT_FALSE(p.error.empty()) << bad;
    }
}

// Entries that are not objects or lack a string name are skipped, and regular and dev packages
// share one version map; a non-object root yields no lock.
TEST(ComposerLock, VersionsAndPlatform) {
    std::optional<ComposerLock> lock = parse_composer_lock(R"({
        "packages": [{"name": "laravel/framework", "version": "v11.9.2"}, {"name": 3}, "x"],
        "packages-dev": [{"name": "phpunit/phpunit", "version": "11.1.3"}],
        "platform": {"php": "^8.2"}, "platform-overrides": {"php": "8.2.0"}
    })");
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->versions.at("laravel/framework"), "v11.9.2");
    EXPECT_EQ(lock->versions.at("phpunit/phpunit"), "11.1.3");
    EXPECT_EQ(lock->versions.size(), 2u);
    EXPECT_EQ(lock->platform_php, "^8.2");
    EXPECT_EQ(lock->platform_override_php, "8.2.0");
    EXPECT_FALSE(parse_composer_lock("[1]"));
}

TEST(Composer, PlatformPackages) {
    for (const char* name : {"php", "php-64bit", "ext-mbstring", "lib-icu", "composer-plugin-api", "hhvm"})
        EXPECT_TRUE(is_platform_package(name)) << name;
    // `php-http/client` shares the `php` prefix, yet it is not a platform package.
    for (const char* name : {"phpunit/phpunit", "laravel/framework", "php-http/client", "extension/x"})
        EXPECT_FALSE(is_platform_package(name)) << name;
}

// Matches inside `//`, `#` and block comments or in string literals are ignored, while a `#[`
// attribute is read as code. An unterminated block comment hides the rest of the file.
TEST(Composer, CodeContains) {
    struct Case {
        const char* source;
        bool found;
    };
    const Case cases[] = {
        {"<?php\n$schedule->command('inspire')->hourly();", true},
        {"<?php\n    // $schedule->command('inspire')->hourly();\n", false},
        {"<?php\n# $schedule->job(new X)\n", false},
        {"<?php\n/* $schedule->call(fn () => 1); */\n", false},
        {"<?php\n$x = '$schedule->call()';\n", false},
        {"<?php\n$x = \"it's \\\" $schedule->\";\n", false},
        {"<?php\n#[AsCommand] $schedule->call(fn () => 1);", true},
        {"<?php\n/* unterminated", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(code_contains(c.source, "$schedule->"), c.found) << c.source;
}

}  // namespace
}  // namespace tolvane::php
