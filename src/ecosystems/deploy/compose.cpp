/*
 * Reads a Compose file's YAML and walks its top-level services mapping in file order, keeping only
 * services whose body is a mapping. For each it records the image, the build's context and
 * Dockerfile as repository paths, the build target, the command and the container ports, which are
 * then settled. A YAML error returns only the parser's error and work_spent. A file without a
 * services mapping returns no services and no error.
 */
#include "ecosystems/deploy/compose.h"

#include "support/path/path.h"
#include "support/yaml/yaml.h"

namespace tolvane::deploy {
namespace {

// The container side of a port: "8000", "8080:8000", "127.0.0.1:8080:8000/tcp",
// or the long syntax's `target`. A range names no one port.
std::optional<uint16_t> container_port(const yaml::Value& entry) {
    if (entry.is_mapping()) {
        const yaml::Value* target = entry.get("target");
        return target && target->is_scalar() ? port_of(target->text) : std::nullopt;
    }
    if (!entry.is_scalar()) return std::nullopt;
    std::string_view text = entry.text;
    text = text.substr(0, text.find('/'));
    if (size_t colon = text.rfind(':'); colon != std::string_view::npos) text = text.substr(colon + 1);
    return port_of(text);
}

void read_build(const yaml::Value& build, std::string_view dir, ComposeService& out) {
    // A build key marks the service as building even when its value has an unreadable shape.
    out.builds = true;
    std::string_view context = ".";
    std::optional<std::string_view> dockerfile = "Dockerfile";
    if (build.is_scalar()) {
        context = build.text;
    } else if (build.is_mapping()) {
        if (const yaml::Value* c = build.get("context"); c && c->is_scalar()) context = c->text;
        // When no dockerfile key is given, a dockerfile_inline key clears the default name.
        if (const yaml::Value* d = build.get("dockerfile"); d && d->is_scalar()) dockerfile = d->text;
        else if (build.get("dockerfile_inline")) dockerfile.reset();
        if (const yaml::Value* t = build.get("target"); t && t->is_scalar()) out.target = t->text;
    } else {
        return;
    }
    out.context = stated_path(dir, context);
    // The Dockerfile is placed relative to the context, and only once the context resolved.
    if (out.context && dockerfile) out.dockerfile = stated_path(*out.context, *dockerfile);
}

}  // namespace

Compose parse_compose(std::string_view text, std::string_view dir, Work& work) {
    Compose out;
    yaml::Parsed parsed = yaml::parse(text, work);
    if (!parsed.value) {
        out.error = std::move(parsed.error);
        out.work_spent = parsed.work_spent;
        return out;
    }
    const yaml::Value* services = parsed.value->get("services");
    // Without a services mapping the result is empty and carries no error.
    if (!services || !services->is_mapping()) return out;
    for (size_t i = 0; i < services->keys.size(); ++i) {
        const yaml::Value& body = services->items[i];
        if (!body.is_mapping()) continue;
        ComposeService service;
        service.name = services->keys[i];
        service.line = body.line;
        if (const yaml::Value* image = body.get("image"); image && image->is_scalar()) service.image = image->text;
        if (const yaml::Value* build = body.get("build")) read_build(*build, dir, service);
        service.command = command_of(body.get("command"));
        if (const yaml::Value* ports = body.get("ports"); ports && ports->is_sequence()) {
            for (const yaml::Value& entry : ports->items)
                if (std::optional<uint16_t> port = container_port(entry)) service.ports.push_back(*port);
            settle_ports(service.ports);
        }
        out.services.push_back(std::move(service));
    }
    return out;
}

}  // namespace tolvane::deploy
