// The value of a string literal, read back from its source text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/python_syntax/tree.h"

namespace tolvane::python_syntax {

// The text of a str Constant (adjacent literals joined), or nothing for any
// other node and for a literal with an escape sequence other than \\, \', \"
// and a line continuation: the names and dotted paths this is read for
// never need more, and a guess would be worse than no answer.
std::optional<std::string> string_value(const Tree& tree, uint32_t node);

}  // namespace tolvane::python_syntax
