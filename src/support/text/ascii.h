// ASCII case rules, for words that formats define as case-insensitive
// (Dockerfile instructions and stage names).
#pragma once

#include <string>
#include <string_view>

namespace tolvane::text {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace tolvane::text
