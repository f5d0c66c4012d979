// The services of a Compose file: what each builds, runs and publishes.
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

// The names a Compose file goes by, in the order Compose looks for them.
inline constexpr std::string_view kComposeFileNames[] = {"compose.yaml", "compose.yml", "docker-compose.yaml",
                                                         "docker-compose.yml"};

struct ComposeService {
    std::string name;
    std::optional<std::string> image;
    bool builds = false;
    // The build context as a repository path; nothing when it is not a
    // local directory inside the scan root (a git URL, an absolute path,
    // "../x", a path built from variables).
    std::optional<std::string> context;
    // The Dockerfile inside that context ("Dockerfile" unless named);
    // nothing without a context, or for an inline Dockerfile.
    std::optional<std::string> dockerfile;
    std::string target;
    std::optional<Command> command;
    std::vector<uint16_t> ports;  // the container side: ascending, each once
    uint32_t line = 0;
};

struct Compose {
    std::vector<ComposeService> services;  // in the file's order
    // The YAML reading error, "line L, column C: ..."; empty when read.
    std::string error;
    bool work_spent = false;
};

// `dir` is the directory the file sits in.
Compose parse_compose(std::string_view text, std::string_view dir, Work& work);

}  // namespace tolvane::deploy
