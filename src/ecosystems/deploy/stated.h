// The shapes every deployment file's facts take: commands, named
// processes, and the paths the files name, kept inside the scan root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/yaml/yaml.h"

namespace tolvane::deploy {

// A command as a file states it. An exec form (a list of words) is its
// words joined by spaces, with `argv` the words; a command written as one
// text is that text, without `argv`.
struct Command {
    std::string text;
    std::optional<std::vector<std::string>> argv;
    bool operator==(const Command&) const = default;
};

// A named process: "web", "worker", "release", ...
struct Process {
    std::string name;
    Command command;
    bool operator==(const Process&) const = default;
};

std::string join_words(const std::vector<std::string>& words);

// A directory or file a deployment file names, relative to the directory
// `dir` the file sits in, as a repository path. Nothing for what does not
// stay inside the scan root or cannot be told from the text: an absolute
// path, one that climbs above the root, a URL or git remote, a path built
// from variables.
std::optional<std::string> stated_path(std::string_view dir, std::string_view written);

// A command given as a text or as a list of words; nothing for any other
// value, an empty text or an empty list.
std::optional<Command> command_of(const yaml::Value* value);

// A port given as a number or a text of digits, 1 to 65535.
std::optional<uint16_t> port_of(std::string_view text);

// Ports as the readers give them: ascending, each once.
void settle_ports(std::vector<uint16_t>& ports);

}  // namespace tolvane::deploy
