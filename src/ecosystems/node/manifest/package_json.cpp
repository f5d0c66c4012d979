/*
 * Parses package.json text into a PackageManifest and records each problem as a RawNodeParseError
 * against the file path instead of failing. parse_package_json parses the JSON and marks the
 * manifest valid once the root is an object. It then fills scalar fields through optional_string
 * and map fields through string_map; both report wrong JSON types and treat the field as absent.
 * read_workspaces then handles the array and object forms of `workspaces`. The errors vector is
 * only appended to, so one vector can collect errors across many files.
 */
#include "ecosystems/node/manifest/package_json.h"

#include <algorithm>

#include "support/text/white_space.h"

namespace tolvane::node {

namespace {

void report(std::vector<RawNodeParseError>& errors, std::string_view path, std::string message) {
    errors.push_back(RawNodeParseError{std::string(path), std::move(message)});
}

std::string quoted(std::string_view key) {
    std::string out;
    out.reserve(key.size() + 2);
    out.append("`").append(key).append("`");
    return out;
}

// declares_workspaces is set as soon as the key exists, even when its value is malformed. Only the
// object holding `nohoist` rules alone clears it again.
void read_workspaces(const json::Value& root, std::string_view path, std::vector<RawNodeParseError>& errors,
                     PackageManifest& manifest) {
    const json::Value* workspaces = root.find("workspaces");
    if (!workspaces) return;
    manifest.declares_workspaces = true;
    const json::Value* list = nullptr;
    if (workspaces->is_array()) {
        list = workspaces;
    } else if (workspaces->is_object()) {
        const json::Value* packages = workspaces->find("packages");
        // Yarn 1 takes an object of `nohoist` rules alone: it declares no members.
        if (!packages && workspaces->find("nohoist")) {
            manifest.declares_workspaces = false;
            return;
        }
        if (!packages)
            report(errors, path, "`workspaces` object must contain a `packages` array");
        else if (!packages->is_array())
            report(errors, path, "`workspaces.packages` must be an array");
        else
            list = packages;
    } else {
        report(errors, path, "`workspaces` must be an array or an object with `packages`");
    }
    // Malformed shapes were reported above and leave workspace_patterns empty.
    if (!list) return;
    for (size_t i = 0; i < list->items.size(); ++i) {
        const json::Value& item = list->items[i];
        if (!item.is_string()) {
            report(errors, path, "`workspaces` pattern at index " + std::to_string(i) + " must be a string");
            continue;
        }
        // Patterns are trimmed before the emptiness check, so "  " is reported as empty rather
        // than kept.
        std::string_view pattern = text::trim(item.text);
        if (pattern.empty()) {
            report(errors, path, "`workspaces` pattern at index " + std::to_string(i) + " is empty");
            continue;
        }
        manifest.workspace_patterns.emplace_back(pattern);
    }
    // Sorting and then removing adjacent duplicates keeps the header's invariant: ["b", "a", "b"]
    // becomes ["a", "b"].
    auto& patterns = manifest.workspace_patterns;
    std::sort(patterns.begin(), patterns.end());
    patterns.erase(std::unique(patterns.begin(), patterns.end()), patterns.end());
}

}  // namespace

// A missing key and an explicit JSON null both give nullopt without an error. Any other non-string
// value is reported as "`key` must be a string".
std::optional<std::string> optional_string(const json::Value& object, std::string_view key, std::string_view path,
                                           std::vector<RawNodeParseError>& errors) {
    const json::Value* v = object.find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (v->is_string()) return v->text;
    report(errors, path, quoted(key) + " must be a string");
    return std::nullopt;
}

// A value that is not an object gives an empty map and one error. Inside an object, each
// non-string member is reported by its dotted key and skipped, while the other members are kept.
StringMap string_map(const json::Value& object, std::string_view key, std::string_view path,
                     std::vector<RawNodeParseError>& errors) {
    StringMap out;
    const json::Value* v = object.find(key);
    if (!v) return out;
    if (!v->is_object()) {
        report(errors, path, quoted(key) + " must be an object");
        return out;
    }
    for (const json::Member& m : v->members) {
        // The end hint is cheapest when keys arrive sorted. If a key repeats, emplace_hint leaves
        // the first value in place.
        if (m.value.is_string())
            out.emplace_hint(out.end(), m.key, m.value.text);
        else
            report(errors, path, quoted(std::string(key).append(".").append(m.key)) + " must be a string");
    }
    return out;
}

PackageManifest parse_package_json(std::string_view path, std::string_view text,
                                   std::vector<RawNodeParseError>& errors) {
    PackageManifest manifest;
    // package.json needs three levels: the top object, a map or the
    // workspaces object, and the entries inside them.
    json::Parsed parsed = json::parse(text, 4);
    // A parse failure or a non-object root returns the default manifest with manifest_valid still
    // false, so callers can tell it apart from a valid but empty package.json.
    if (!parsed.value) {
        report(errors, path, "invalid JSON: " + parsed.error);
        return manifest;
    }
    const json::Value& root = *parsed.value;
    if (!root.is_object()) {
        report(errors, path, "package.json root must be an object");
        return manifest;
    }
    // manifest_valid only means the root was an object; type errors in fields after this point do
    // not clear it.
    manifest.manifest_valid = true;
    manifest.name = optional_string(root, "name", path, errors);
    manifest.package_manager = optional_string(root, "packageManager", path, errors);
    StringMap engines = string_map(root, "engines", path, errors);
    // Only engines.node is kept; the other engines entries are type-checked and then dropped.
    if (auto it = engines.find("node"); it != engines.end()) manifest.engines_node = std::move(it->second);
    manifest.dependencies = string_map(root, "dependencies", path, errors);
    manifest.dev_dependencies = string_map(root, "devDependencies", path, errors);
    manifest.optional_dependencies = string_map(root, "optionalDependencies", path, errors);
    manifest.scripts = string_map(root, "scripts", path, errors);
    manifest.main = optional_string(root, "main", path, errors);
    // Any of these keys with a non-null value counts, whatever its type. A `main` that failed the
    // string check above still sets has_importer_entry.
    for (std::string_view key : {"exports", "main", "module", "types", "typings"})
        if (const json::Value* v = root.find(key); v && !v->is_null()) manifest.has_importer_entry = true;
    read_workspaces(root, path, errors, manifest);
    return manifest;
}

}  // namespace tolvane::node
