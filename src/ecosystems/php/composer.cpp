/*
 * Reads composer.json into a ComposerJson and composer.lock into a ComposerLock through the JSON
 * reader, and scans PHP source text for a call outside comments and string literals. The field
 * helpers share one error vector: a field that is present with the wrong JSON type adds a line
 * naming its dotted path and is left absent. The rest of the document is still read. Only a text
 * that is not a JSON object fails as a whole, as an error in ParsedComposer or as no lock at all.
 */
#include "ecosystems/php/composer.h"

#include "support/json/json.h"

namespace tolvane::php {

namespace {

// An absent key is silent and returns nothing; only a present non-string adds an error, named by
// `where`, not by `key`.
std::optional<std::string> string_at(const json::Value& object, std::string_view key, std::string_view where,
                                     std::vector<std::string>& errors) {
    const json::Value* v = object.find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) {
        errors.push_back("`" + std::string(where) + "` must be a string");
        return std::nullopt;
    }
    return v->text;
}

// Keeps each string-valued member and reports each other one by its full path, so {"require":
// {"x/y": 1}} yields "`require.x/y` must be a string" while the remaining entries are kept. If a
// key appears twice in members, emplace keeps the first.
Requirements requirements(const json::Value& root, std::string_view key, std::vector<std::string>& errors) {
    Requirements out;
    const json::Value* v = root.find(key);
    if (!v) return out;
    if (!v->is_object()) {
        errors.push_back("`" + std::string(key) + "` must be an object");
        return out;
    }
    for (const json::Member& m : v->members) {
        if (m.value.is_string())
            out.emplace(m.key, m.value.text);
        else
            errors.push_back("`" + std::string(key) + "." + m.key + "` must be a string");
    }
    return out;
}

// object.key1.key2 when every level is an object and the leaf a string.
std::optional<std::string> nested_string(const json::Value& root, std::string_view outer, std::string_view inner,
                                         std::vector<std::string>& errors, std::string_view prefix = {}) {
    const json::Value* o = root.find(outer);
    // A missing or non-object outer level is not reported, so "extra": 5 gives no error, while
    // "extra": {"public-dir": 5} gives "`extra.public-dir` must be a string".
    if (!o || !o->is_object()) return std::nullopt;
    return string_at(*o, inner, std::string(prefix) + std::string(outer) + "." + std::string(inner), errors);
}

}  // namespace

// Exact names except for the ext- and lib- prefixes, so "ext-json" is a platform package but
// "php-cs-fixer" and "phpunit/phpunit" are not.
bool is_platform_package(std::string_view name) {
    return name == "php" || name == "php-64bit" || name == "php-ipv6" || name == "php-zts" || name == "php-debug" ||
           name == "hhvm" || name.starts_with("ext-") || name.starts_with("lib-") || name == "composer" ||
           name == "composer-plugin-api" || name == "composer-runtime-api";
}

ParsedComposer parse_composer_json(std::string_view text) {
    ParsedComposer out;
    json::Parsed parsed = json::parse(text, 8);
    if (!parsed.value) {
        out.error = parsed.error;
        return out;
    }
    const json::Value& root = *parsed.value;
    if (!root.is_object()) {
        out.error = "composer.json root must be an object";
        return out;
    }
    ComposerJson m;
    m.name = string_at(root, "name", "name", m.errors);
    m.type = string_at(root, "type", "type", m.errors);
    m.require = requirements(root, "require", m.errors);
    m.require_dev = requirements(root, "require-dev", m.errors);
    m.public_dir = nested_string(root, "extra", "public-dir", m.errors);
    // The "config." prefix makes the error path read "`config.platform.php`" although
    // nested_string is given the config object as its root.
    if (const json::Value* config = root.find("config"); config && config->is_object())
        m.platform_php = nested_string(*config, "platform", "php", m.errors, "config.");
    out.manifest = std::move(m);
    return out;
}

std::optional<ComposerLock> parse_composer_lock(std::string_view text) {
    json::Parsed parsed = json::parse(text, 8);
    if (!parsed.value || !parsed.value->is_object()) return std::nullopt;
    const json::Value& root = *parsed.value;
    ComposerLock lock;
    // A name in both lists keeps its version from "packages", since emplace does not overwrite.
    for (std::string_view key : {"packages", "packages-dev"}) {
        const json::Value* list = root.find(key);
        if (!list || !list->is_array()) continue;
        for (const json::Value& p : list->items) {
            // Entries without a string name and a string version are skipped without any message.
            if (!p.is_object()) continue;
            const json::Value* name = p.find("name");
            const json::Value* version = p.find("version");
            if (name && name->is_string() && version && version->is_string())
                lock.versions.emplace(name->text, version->text);
        }
    }
    // The lock has no error list, so wrong-typed platform fields are collected here and dropped.
    std::vector<std::string> ignored;
    lock.platform_php = nested_string(root, "platform", "php", ignored);
    lock.platform_override_php = nested_string(root, "platform-overrides", "php", ignored);
    return lock;
}

bool code_contains(std::string_view s, std::string_view needle) {
    // Compares the needle against code only: comments and strings are
    // stepped over as PHP's lexer would (heredocs are rare in these files
    // and count as code).
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            i = s.find('\n', i);
            // An unterminated line or block comment runs to the end of the text, so nothing after
            // it can match.
            if (i == std::string_view::npos) return false;
            continue;
        }
        // "#[" opens a PHP attribute, which is code, so only other "#" characters start a comment.
        if (c == '#' && !(i + 1 < s.size() && s[i + 1] == '[')) {
            i = s.find('\n', i);
            if (i == std::string_view::npos) return false;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t e = s.find("*/", i + 2);
            if (e == std::string_view::npos) return false;
            i = e + 2;
            continue;
        }
        // A backslash skips the next byte, so in "a\"b" the escaped quote does not end the
        // literal. An unterminated literal consumes the rest of the text.
        if (c == '\'' || c == '"') {
            ++i;
            while (i < s.size() && s[i] != c) i += s[i] == '\\' ? 2 : 1;
            ++i;
            continue;
        }
        if (s.compare(i, needle.size(), needle) == 0) return true;
        ++i;
    }
    return false;
}

}  // namespace tolvane::php
