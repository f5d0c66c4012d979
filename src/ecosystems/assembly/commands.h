// Commands an application's files state or its framework implies: the
// build scripts, the start command and the other processes, in one shape.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace tolvane::assembly {

// The words of a command, or nothing when a shell would have to interpret
// it or when it holds no word.
std::optional<std::vector<std::string>> command_argv(std::string_view command);

// Words written so that a POSIX shell reads them back unchanged.
std::string shell_text(const std::vector<std::string>& words);

// A command written in a file, kept as written; its words only when no
// shell has to read it.
BuildScript written_command(std::string name, std::string command, std::optional<std::string> manager,
                            std::optional<std::string> manager_version, std::string source);

// A command built from words: its text is what a shell reads back as them.
BuildScript derived_command(std::string name, std::vector<std::string> words, std::string source);

}  // namespace tolvane::assembly
