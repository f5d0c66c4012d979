/*
 * Finds Unicode White_Space characters in UTF-8 by their bytes, without decoding the whole text.
 * space_at reads forward from a position, and space_before tries the one-, two- and three-byte
 * forms that end at a position. trim peels characters from both ends with these two, and
 * split_white_space cuts a word at each space it finds.
 */
#include "support/text/white_space.h"

namespace tolvane::text {

bool is_white_space(char32_t c) {
    // Below 0x21, only the space and the controls from tab through carriage return count.
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// The White_Space character starting at `i`, as its byte length, or 0.
size_t space_at(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return is_white_space(c) ? 1 : 0;
    // Two-byte White_Space characters all lead with 0xC2: C2 85 is U+0085 and C2 A0 is U+00A0.
    if (c == 0xC2 && i + 1 < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[i + 1]);
        return (d == 0x85 || d == 0xA0) ? 2 : 0;
    }
    // Three-byte White_Space characters lie between U+1000 and U+3FFF, so their lead byte is E1 to
    // E3; the decoded value is then checked against the list, e.g. E3 80 80 gives U+3000.
    if ((c == 0xE1 || c == 0xE2 || c == 0xE3) && i + 2 < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[i + 1]);
        unsigned char e = static_cast<unsigned char>(s[i + 2]);
        if ((d & 0xC0) != 0x80 || (e & 0xC0) != 0x80) return 0;
        char32_t cp = ((c & 0x0F) << 12) | ((d & 0x3F) << 6) | (e & 0x3F);
        return is_white_space(cp) ? 3 : 0;
    }
    return 0;
}

// The White_Space character ending just before `end`, as its byte length, or 0.
size_t space_before(std::string_view s, size_t end) {
    // A match counts only when the character found is exactly as long as its distance to `end`.
    if (end >= 1 && space_at(s, end - 1) == 1) return 1;
    if (end >= 2 && space_at(s, end - 2) == 2) return 2;
    if (end >= 3 && space_at(s, end - 3) == 3) return 3;
    return 0;
}

}  // namespace

std::string_view trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e) {
        size_t n = space_at(s, b);
        if (n == 0 || b + n > e) break;
        b += n;
    }
    while (e > b) {
        size_t n = space_before(s, e);
        if (n == 0 || e - n < b) break;
        e -= n;
    }
    return s.substr(b, e - b);
}

std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> words;
    size_t i = 0, start = 0;
    bool in_word = false;
    while (i < s.size()) {
        size_t n = space_at(s, i);
        // Each space ends the current word, so a run of spaces yields no empty words.
        if (n) {
            if (in_word) words.push_back(s.substr(start, i - start));
            in_word = false;
            i += n;
        } else {
            if (!in_word) start = i;
            in_word = true;
            ++i;
        }
    }
    if (in_word) words.push_back(s.substr(start));
    return words;
}

}  // namespace tolvane::text
