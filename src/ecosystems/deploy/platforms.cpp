/*
 * Reads the deployment settings of hosting platforms from their config files, picked by exact file
 * name through `kPlatforms`. `parse_platform_file` parses the text as TOML, JSON or YAML, converts
 * TOML and JSON into the YAML value tree with a depth cap, and hands a mapping root to the
 * platform's reader. Each reader pulls build and start commands, ports and paths into
 * `PlatformService` records, resolving paths against the file's directory through `stated_path`. A
 * parse failure records the error and yields no services.
 */
#include "ecosystems/deploy/platforms.h"

#include <algorithm>
#include <variant>

#include "support/json/json.h"
#include "support/toml/toml.h"
#include "support/yaml/yaml.h"

namespace tolvane::deploy {
namespace {

// Selects the parser a file's text goes through before conversion.
enum class Format : uint8_t { Toml, Json, Yaml };

// The readers look a few levels down at most; deeper values become null,
// so no conversion runs deep whatever the document.
constexpr size_t kTreeDepth = 6;

// TOML and JSON values as the one tree shape the readers walk.
yaml::Value tree_of(const toml::Value& v, size_t depth) {
    yaml::Value out;
    switch (v.kind) {
        case toml::Kind::Table:
        case toml::Kind::Array:
            // A table or array at the depth cap comes back as a default value with no items, so
            // readers see nothing below it.
            if (depth >= kTreeDepth) return out;
            out.kind = v.is_table() ? yaml::Kind::Mapping : yaml::Kind::Sequence;
            // Keys are copied in order beside the converted items, so keys[i] names items[i] as
            // the readers index them.
            out.keys = v.keys;
            for (const toml::Value& item : v.items) out.items.push_back(tree_of(item, depth + 1));
            return out;
        // Integers become decimal text, e.g. 8080 becomes "8080", so ports read through `port_of`
        // work the same from every format.
        case toml::Kind::Integer: out.text = std::to_string(v.integer); break;
        case toml::Kind::Boolean: out.text = v.boolean ? "true" : "false"; break;
        default: out.text = v.text; break;  // strings, dates; a float's text is not needed
    }
    out.kind = yaml::Kind::Scalar;
    return out;
}

yaml::Value tree_of(const json::Value& v, size_t depth) {
    yaml::Value out;
    switch (v.kind) {
        // JSON null stays the default value, the same as a value cut off at the depth cap.
        case json::Kind::Null: return out;
        case json::Kind::Object:
            // An object the parser marked truncated is dropped whole rather than read in part.
            if (depth >= kTreeDepth || v.truncated) return out;
            out.kind = yaml::Kind::Mapping;
            for (const json::Member& m : v.members) {
                out.keys.push_back(m.key);
                out.items.push_back(tree_of(m.value, depth + 1));
            }
            return out;
        case json::Kind::Array:
            if (depth >= kTreeDepth || v.truncated) return out;
            out.kind = yaml::Kind::Sequence;
            for (const json::Value& item : v.items) out.items.push_back(tree_of(item, depth + 1));
            return out;
        case json::Kind::Boolean: out.text = v.boolean ? "true" : "false"; break;
        default: out.text = v.text; break;
    }
    out.kind = yaml::Kind::Scalar;
    return out;
}

// Follows the keys in order; a missing step anywhere yields nullptr, and an empty key list returns
// `v` itself.
const yaml::Value* at(const yaml::Value* v, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        if (!v) return nullptr;
        v = v->get(key);
    }
    return v;
}

const std::string* text_at(const yaml::Value& v, std::initializer_list<std::string_view> keys) {
    const yaml::Value* found = at(&v, keys);
    // Whether the found value counts as text is left to `string()`; when nothing is found the
    // result is nullptr.
    return found ? found->string() : nullptr;
}

std::optional<std::string> path_at(const yaml::Value& v, std::initializer_list<std::string_view> keys,
                                   std::string_view dir) {
    const std::string* text = text_at(v, keys);
    // Absent text and paths that `stated_path` rejects both give nothing.
    return text ? stated_path(dir, *text) : std::nullopt;
}

std::optional<Command> command_at(const yaml::Value& v, std::initializer_list<std::string_view> keys) {
    return command_of(at(&v, keys));
}

// Text that `port_of` does not accept is skipped without any error.
void add_port_at(const yaml::Value& v, std::string_view key, PlatformService& s) {
    if (const std::string* text = text_at(v, {key}))
        if (std::optional<uint16_t> port = port_of(*text)) s.ports.push_back(*port);
}

// fly.toml: process groups, the one [http_service] serves (its first
// `processes` entry, "app" by default) being the web process.
PlatformService read_fly(const yaml::Value& doc, std::string_view dir) {
    PlatformService s;
    s.dockerfile = path_at(doc, {"build", "dockerfile"}, dir);
    // The web group is "app" unless http_service.processes is a non-empty sequence whose first
    // item is text.
    std::string web = "app";
    if (const yaml::Value* http = doc.get("http_service"); http && http->is_mapping()) {
        add_port_at(*http, "internal_port", s);
        if (const yaml::Value* groups = http->get("processes"); groups && groups->is_sequence() && !groups->items.empty())
            if (const std::string* first = groups->items[0].string()) web = *first;
    }
    // Ports under [[services]] join those of [http_service].
    if (const yaml::Value* services = doc.get("services"); services && services->is_sequence())
        for (const yaml::Value& service : services->items) add_port_at(service, "internal_port", s);
    // Runs once, after both sources have added their ports.
    settle_ports(s.ports);
    if (const yaml::Value* processes = doc.get("processes"); processes && processes->is_mapping()) {
        for (size_t i = 0; i < processes->keys.size(); ++i) {
            std::optional<Command> command = command_of(&processes->items[i]);
            // A group whose value gives no command is dropped.
            if (!command) continue;
            Process p{processes->keys[i], std::move(*command)};
            // With processes {app = "gunicorn", worker = "celery"} and the default web group,
            // "app" becomes the start process and "worker" goes into `processes`. If no group
            // matches, `start` stays empty.
            if (p.name == web) s.start = std::move(p);
            else s.processes.push_back(std::move(p));
        }
    }
    return s;
}

std::vector<PlatformService> read_render(const yaml::Value& doc, std::string_view dir) {
    std::vector<PlatformService> out;
    const yaml::Value* services = doc.get("services");
    if (!services || !services->is_sequence()) return out;
    for (const yaml::Value& service : services->items) {
        // Entries that are not mappings are skipped; every mapping yields a service, even one with
        // no recognised fields.
        if (!service.is_mapping()) continue;
        PlatformService s;
        if (const std::string* name = text_at(service, {"name"})) s.name = *name;
        if (const std::string* type = text_at(service, {"type"})) s.type = *type;
        s.root = path_at(service, {"rootDir"}, dir);
        s.dockerfile = path_at(service, {"dockerfilePath"}, dir);
        s.docker_context = path_at(service, {"dockerContext"}, dir);
        s.build = command_at(service, {"buildCommand"});
        std::optional<Command> start = command_at(service, {"startCommand"});
        // startCommand wins; dockerCommand is read only when startCommand gives no command.
        if (!start) start = command_at(service, {"dockerCommand"});
        // The process takes the service type as its name, or "web" when no type is given.
        if (start) s.start = Process{s.type.empty() ? std::string("web") : s.type, std::move(*start)};
        out.push_back(std::move(s));
    }
    return out;
}

PlatformService read_railway(const yaml::Value& doc, std::string_view dir) {
    PlatformService s;
    s.build = command_at(doc, {"build", "buildCommand"});
    s.dockerfile = path_at(doc, {"build", "dockerfilePath"}, dir);
    // railway.json and railway.toml share this reader, since both arrive as the same tree.
    if (std::optional<Command> start = command_at(doc, {"deploy", "startCommand"})) s.start = Process{"web", *start};
    return s;
}

// app.json's scripts run around a deploy ("postdeploy", "pr-predestroy").
PlatformService read_app_json(const yaml::Value& doc, std::string_view) {
    PlatformService s;
    if (const yaml::Value* scripts = doc.get("scripts"); scripts && scripts->is_mapping()) {
        // Every script with a readable command becomes a named process; none becomes the start
        // process.
        for (size_t i = 0; i < scripts->keys.size(); ++i)
            if (std::optional<Command> command = command_of(&scripts->items[i]))
                s.processes.push_back(Process{scripts->keys[i], std::move(*command)});
    }
    return s;
}

PlatformService read_vercel(const yaml::Value& doc, std::string_view dir) {
    PlatformService s;
    s.build = command_at(doc, {"buildCommand"});
    s.output_directory = path_at(doc, {"outputDirectory"}, dir);
    return s;
}

// netlify.toml: `publish` is relative to `base`.
PlatformService read_netlify(const yaml::Value& doc, std::string_view dir) {
    PlatformService s;
    s.root = path_at(doc, {"build", "base"}, dir);
    s.build = command_at(doc, {"build", "command"});
    // With a base given, `publish` is resolved against the resolved base rather than the file's
    // directory.
    s.output_directory = path_at(doc, {"build", "publish"}, s.root ? std::string_view(*s.root) : dir);
    return s;
}

PlatformService read_nixpacks(const yaml::Value& doc, std::string_view) {
    PlatformService s;
    if (std::optional<Command> start = command_at(doc, {"start", "cmd"})) s.start = Process{"web", *start};
    return s;
}

using Reader = std::vector<PlatformService> (*)(const yaml::Value& doc, std::string_view dir);

// Adapts a reader that yields one service to the `Reader` signature by wrapping its result in a
// one-element vector.
template <PlatformService (*read)(const yaml::Value&, std::string_view)>
std::vector<PlatformService> one(const yaml::Value& doc, std::string_view dir) {
    return {read(doc, dir)};
}

// `file_name` is matched exactly, case included; `source` is the label stored in
// `PlatformFile::source`, and two file names may share one.
struct PlatformKind {
    std::string_view file_name;
    std::string_view source;
    Format format;
    Reader read;
};

constexpr PlatformKind kPlatforms[] = {
    {"fly.toml", "fly", Format::Toml, one<read_fly>},
    {"render.yaml", "render", Format::Yaml, read_render},
    {"railway.json", "railway", Format::Json, one<read_railway>},
    {"railway.toml", "railway", Format::Toml, one<read_railway>},
    {"app.json", "app-json", Format::Json, one<read_app_json>},
    {"vercel.json", "vercel", Format::Json, one<read_vercel>},
    {"netlify.toml", "netlify", Format::Toml, one<read_netlify>},
    {"nixpacks.toml", "nixpacks", Format::Toml, one<read_nixpacks>},
};

}  // namespace

// Returns the first exact name match; any other name gives nothing.
std::optional<std::string_view> platform_source(std::string_view file_name) {
    for (const PlatformKind& kind : kPlatforms)
        if (kind.file_name == file_name) return kind.source;
    return std::nullopt;
}

PlatformFile parse_platform_file(std::string_view file_name, std::string_view dir, std::string_view text, Work& work) {
    PlatformFile out;
    auto kind = std::find_if(std::begin(kPlatforms), std::end(kPlatforms),
                             [&](const PlatformKind& k) { return k.file_name == file_name; });
    // For an unknown name the result has no source, no error and no services.
    if (kind == std::end(kPlatforms)) return out;
    out.source = std::string(kind->source);

    yaml::Value doc;
    switch (kind->format) {
        case Format::Toml: {
            auto parsed = toml::parse(text);
            // TOML parsing returns either a value or an error message.
            if (auto* error = std::get_if<std::string>(&parsed)) {
                out.error = std::move(*error);
                return out;
            }
            doc = tree_of(std::get<toml::Value>(parsed), 0);
            break;
        }
        case Format::Json: {
            // JSON parsing is bounded by the same depth the conversion keeps.
            json::Parsed parsed = json::parse(text, kTreeDepth);
            if (!parsed.value) {
                out.error = std::move(parsed.error);
                return out;
            }
            doc = tree_of(*parsed.value, 0);
            break;
        }
        case Format::Yaml: {
            // Only YAML parsing is charged to `work`; on this failure path its spent work is
            // passed back with the error.
            yaml::Parsed parsed = yaml::parse(text, work);
            if (!parsed.value) {
                out.error = std::move(parsed.error);
                out.work_spent = parsed.work_spent;
                return out;
            }
            doc = std::move(*parsed.value);
            break;
        }
    }
    // A root that is not a mapping gives no services, and no error either.
    if (doc.is_mapping()) out.services = kind->read(doc, dir);
    return out;
}

}  // namespace tolvane::deploy
