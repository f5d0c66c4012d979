// What a Dockerfile says about the image it builds: its stages, and for
// each the base image, working directory, environment, exposed ports, the
// files copied in and the command it runs. Instructions are read whole, as
// the builder reads them (parser directives, the escape character, line
// continuations, comment lines, here-documents), and variables are
// substituted only where the file writes their value.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/deploy/stated.h"

namespace tolvane {
class Work;
}

namespace tolvane::deploy {

// A variable's value; nothing when the file declares it without writing
// one (a build argument given on the command line, say).
using Vars = std::map<std::string, std::optional<std::string>, std::less<>>;

// Container paths are kept without their leading "/" in the repository
// path form ("app/src"; "" for "/"), so the path helpers apply to them.
struct Copy {
    std::vector<std::string> sources;  // build context paths, or the other stage's paths
    std::string destination;
    bool into_directory = false;       // the destination is a directory: "/" ends it, it takes
                                       // several sources, or it is the working directory
    std::optional<size_t> from_stage;  // COPY --from an earlier stage
    bool from_elsewhere = false;       // --from an image, or a source that is a URL
};

struct Stage {
    std::string name;               // lower case, as stages are matched; "" when unnamed
    std::string image;              // after substitution; as written when it cannot be told
    bool image_known = false;       // every variable in the image had a written value
    std::optional<size_t> base;     // the earlier stage it starts from
    uint32_t line = 0;              // of its FROM
    std::optional<std::string> workdir = std::string();  // container path; nothing when it cannot be told
    Vars env;
    std::optional<Command> entrypoint;
    std::optional<Command> cmd;
    std::vector<uint16_t> ports;    // EXPOSE: ascending, each once
    std::vector<Copy> copies;
};

struct Dockerfile {
    std::vector<Stage> stages;
    // Stages past `kMaxStages` were not read, so the last stage is unknown.
    bool truncated = false;
};

// Bounds on what one file may make us hold: stages (each starts with a copy
// of its base's state), and variables, copies and ports per stage. What
// passes them is not read.
inline constexpr size_t kMaxStages = 128;
inline constexpr size_t kMaxStageEntries = 512;
// A substituted value longer than this is taken as unknown, so values that
// double by referring to themselves cannot grow without end.
inline constexpr size_t kMaxValueBytes = size_t{64} << 10;

// Never fails: what cannot be read is left out. Ticks `work` per line.
Dockerfile parse_dockerfile(std::string_view text, Work& work);

// The stage a build makes: the last, or the one named `target` (any case).
// Nothing when there is no stage or no stage of that name.
const Stage* built_stage(const Dockerfile& file, std::string_view target = {});

// What the container runs: ENTRYPOINT with CMD's words as its arguments,
// or CMD alone.
std::optional<Command> start_command(const Stage& stage);

// An official language image whose tag begins with a version: "python",
// "node", "golang", "ruby" or "php", bare or as "library/NAME", or under
// one of Docker Hub's host names ("docker.io/NAME",
// "docker.io/library/NAME", "registry.docker.com/library/NAME", ...). The version is the tag up
// to its first "-" ("python:3.12-slim": python 3.12).
struct ImagePin {
    std::string runtime;  // "python", "node", "go", "ruby", "php"
    std::string version;
    bool operator==(const ImagePin&) const = default;
};
std::optional<ImagePin> official_image_pin(std::string_view image);

// What the build context holds at a path.
enum class Entry : uint8_t { Missing, File, Directory };

// The build context path whose file or directory appears at
// `container_path` in a stage, through the stage's copies (the latest
// first) and the earlier stages they copy from; a directory that copies
// only fill maps to the context directory their entries come from by the
// same names. `entry` says what the context holds at a path ("" is the
// context itself). Nothing when no copy put anything there.
std::optional<std::string> context_path(const Dockerfile& file, size_t stage, std::string_view container_path,
                                        const std::function<Entry(std::string_view)>& entry);

}  // namespace tolvane::deploy
