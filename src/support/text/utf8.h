// UTF-8 checks and the one lossy decoding of bytes that should be UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

bool is_valid_utf8(std::string_view bytes);

// Bytes as UTF-8 text, each maximal ill-formed subpart replaced by one
// U+FFFD: the rule of Python's bytes.decode("utf-8", "replace"), so a path
// reads the same in our messages as in the caller's.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tolvane
