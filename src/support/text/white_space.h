// Unicode White_Space over UTF-8 texts: trimming and splitting into words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::text {

bool is_white_space(char32_t c);

// Without leading and trailing White_Space characters. A byte sequence that
// is not UTF-8 is never taken for white space.
std::string_view trim(std::string_view s);

// The words between runs of White_Space, in order.
std::vector<std::string_view> split_white_space(std::string_view s);

}  // namespace tolvane::text
