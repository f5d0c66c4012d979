// Lines of a text split at line feeds.
#pragma once

#include <string_view>
#include <vector>

namespace tolvane::text {

// A carriage return just before a line feed belongs to the break. The empty
// text after a final line feed is no line; a last line without one is.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace tolvane::text
