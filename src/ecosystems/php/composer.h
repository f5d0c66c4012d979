// composer.json and composer.lock read into the fields the PHP ecosystem
// uses. A field of the wrong JSON type is reported and counts as absent; the
// rest of the document still counts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::php {

// Package name -> constraint as written, in byte-wise name order.
using Requirements = std::map<std::string, std::string, std::less<>>;

struct ComposerJson {
    std::optional<std::string> name;
    std::optional<std::string> type;
    // Platform entries (`php`, `ext-*`, `lib-*`, `composer*`) stay here;
    // the reader of the requirements decides what they mean.
    Requirements require;
    Requirements require_dev;
    // extra.public-dir (Symfony Flex)
    std::optional<std::string> public_dir;
    // config.platform.php: the PHP version Composer resolves for.
    std::optional<std::string> platform_php;
    // One line each: "`require.x` must be a string".
    std::vector<std::string> errors;
};

struct ParsedComposer {
    std::optional<ComposerJson> manifest;  // none when the text is no JSON object
    std::string error;                     // why not
};

ParsedComposer parse_composer_json(std::string_view text);

struct ComposerLock {
    // Locked versions of packages and dev packages, by name.
    std::map<std::string, std::string, std::less<>> versions;
    // platform.php: the PHP requirement the lock was resolved against.
    std::optional<std::string> platform_php;
    // platform-overrides.php: config.platform.php at lock time.
    std::optional<std::string> platform_override_php;
};

// Nothing when the text is no JSON object.
std::optional<ComposerLock> parse_composer_lock(std::string_view text);

// `php`, `php-64bit`, `hhvm`, `ext-*`, `lib-*` and Composer's own
// `composer`, `composer-plugin-api`, `composer-runtime-api`: requirements of
// the platform, not packages to install.
bool is_platform_package(std::string_view name);

// Whether PHP source calls something, ignoring comments and string literals:
// a scheduling example left in a comment schedules nothing.
bool code_contains(std::string_view source, std::string_view needle);

}  // namespace tolvane::php
