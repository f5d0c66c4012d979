// Prints the closed words of the registry as one JSON object, for
// tools/gen_words.py: {"ecosystems": [{"name", "title", "analysed",
// "technologies", "manifest_kinds", "package_managers", "dependency_groups",
// "workspace_kinds", "entrypoint_sources", "entrypoint_kinds"}, ...],
// "bridges": [{"name", "technologies"}], "deployment": {"name",
// "technologies"}, "mixed_workspace"}, in registry order.
#include <iostream>
#include <span>
#include <string>
#include <string_view>

#include "ecosystems/deploy/survey.h"
#include "ecosystems/ecosystem.h"
#include "model/json_writer.h"

namespace {

using namespace tolvane;

// Appends ,"key":[...] with a leading comma, so it must follow a member that has already been
// written; every caller writes "name" first.
void list(std::string& out, std::string_view key, std::span<const std::string_view> words) {
    out += ",";
    append_json_string(out, key);
    out += ":[";
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) out += ",";
        append_json_string(out, words[i]);
    }
    out += "]";
}

}  // namespace

int main() {
    std::string out = "{\"ecosystems\":[";
    bool first = true;
    for (const eco::Ecosystem* e : eco::registry()) {
        // The first flag puts a comma before every ecosystem object except the first, each one on
        // a new line.
        out += first ? "\n{\"name\":" : ",\n{\"name\":";
        first = false;
        append_json_string(out, e->name);
        out += ",\"title\":";
        append_json_string(out, e->title);
        // An ecosystem counts as analysed when it has a discover function.
        out += e->discover ? ",\"analysed\":true" : ",\"analysed\":false";
        list(out, "technologies", e->words.technologies);
        list(out, "manifest_kinds", e->words.manifest_kinds);
        list(out, "package_managers", e->words.package_managers);
        list(out, "dependency_groups", e->words.dependency_groups);
        list(out, "workspace_kinds", e->words.workspace_kinds);
        list(out, "entrypoint_sources", e->words.entrypoint_sources);
        list(out, "entrypoint_kinds", e->words.entrypoint_kinds);
        out += "}";
    }
    out += "],\n\"bridges\":[";
    first = true;
    for (const eco::Bridge& b : eco::bridges()) {
        out += first ? "\n{\"name\":" : ",\n{\"name\":";
        first = false;
        append_json_string(out, b.name);
        list(out, "technologies", b.technologies);
        out += "}";
    }
    // Deployment is not an entry of the registry: its name is a fixed literal and its technologies
    // come from deploy::kTechnologies.
    out += "],\n\"deployment\":{\"name\":\"deployment\"";
    list(out, "technologies", deploy::kTechnologies);
    out += "},\n\"mixed_workspace\":";
    append_json_string(out, eco::kMixedWorkspace);
    out += "}\n";
    std::cout << out;
    // Exits with 1 when writing to standard output failed, so a caller does not read a truncated
    // object as complete.
    return std::cout ? 0 : 1;
}
