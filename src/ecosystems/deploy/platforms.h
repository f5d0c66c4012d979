// Platform files: what fly.toml, render.yaml, railway.json or railway.toml,
// app.json, vercel.json, netlify.toml and nixpacks.toml say about building
// and running the application. Paths they name are taken relative to the
// file's own directory and kept inside the scan root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/deploy/stated.h"

namespace tolvane {
class Work;
}

namespace tolvane::deploy {

// One service a platform file describes; most files describe one.
struct PlatformService {
    std::string name;                       // render's service name; "" elsewhere
    std::string type;                       // render's service type ("web", "worker", ...)
    std::optional<std::string> root;        // rootDir, netlify's base
    std::optional<std::string> dockerfile;  // a Dockerfile it builds with
    std::optional<std::string> docker_context;
    std::optional<Command> build;           // the build command
    std::optional<std::string> output_directory;
    std::optional<Process> start;           // the web process
    std::vector<Process> processes;         // every other process
    std::vector<uint16_t> ports;            // ascending, each once
    bool operator==(const PlatformService&) const = default;
};

struct PlatformFile {
    // The file's word as a source: "fly", "render", "railway", "app-json",
    // "vercel", "netlify", "nixpacks".
    std::string source;
    std::vector<PlatformService> services;
    // The reading error, with line and column when the reader gives them;
    // empty when read.
    std::string error;
    bool work_spent = false;
};

// The source word of a platform file's name; nothing for other names.
std::optional<std::string_view> platform_source(std::string_view file_name);

// Reads the file named `file_name` (one platform_source knows) in `dir`.
PlatformFile parse_platform_file(std::string_view file_name, std::string_view dir, std::string_view text, Work& work);

}  // namespace tolvane::deploy
