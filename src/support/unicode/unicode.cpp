/*
 * Answers Unicode property questions about code points and converts between code points and UTF-8.
 * Most predicates settle ASCII by arithmetic and other values by a binary search of a range table.
 * decode_utf8 reads one scalar value and append_utf8 writes one.
 */
#include "support/unicode/unicode.h"

namespace tolvane::unicode {
namespace {

// A binary search over `size` ranges, which must be sorted and disjoint; a code point in a gap
// between ranges narrows the search to an empty interval and gives false.
bool in(const Range* table, std::size_t size, uint32_t cp) {
    std::size_t lo = 0, hi = size;
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (table[mid].hi < cp) {
            lo = mid + 1;
        } else if (table[mid].lo > cp) {
            hi = mid;
        } else {
            return true;
        }
    }
    return false;
}

// OR-ing in 0x20 folds A-Z onto a-z, and unsigned wrap makes anything below 'a' huge. 'Q' gives 16
// and passes, while '@' wraps and '[' gives 26, so both fail.
bool ascii_alpha(uint32_t cp) { return (cp | 0x20) - 'a' < 26; }

}  // namespace

bool is_xid_start(uint32_t cp) {
    if (cp < 0x80) return ascii_alpha(cp);
    return in(tables::xid_start, tables::xid_start_size, cp);
}

bool is_xid_continue(uint32_t cp) {
    // cp - '0' < 10 likewise wraps for any value below '0'.
    if (cp < 0x80) return ascii_alpha(cp) || cp == '_' || cp - '0' < 10;
    return in(tables::xid_continue, tables::xid_continue_size, cp);
}

bool is_alphabetic(uint32_t cp) {
    if (cp < 0x80) return ascii_alpha(cp);
    return in(tables::alphabetic, tables::alphabetic_size, cp);
}

bool is_numeric(uint32_t cp) {
    if (cp < 0x80) return cp - '0' < 10;
    return in(tables::numeric, tables::numeric_size, cp);
}

bool is_white_space(uint32_t cp) { return in(tables::white_space, tables::white_space_size, cp); }

bool is_combining(uint32_t cp) {
    if (cp < 0x300) return false;
    return in(tables::combining, tables::combining_size, cp);
}

bool is_printable(uint32_t cp) {
    if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
    return in(tables::printable, tables::printable_size, cp);
}

// Returns the sequence length and sets cp. It returns 0 at the end of the text and for a bad lead
// byte, a cut-off sequence, a missing continuation byte, an overlong form, a surrogate or a value
// past U+10FFFF; cp may then hold a partial value. E2 82 AC gives 3 and U+20AC.
std::size_t decode_utf8(std::string_view text, std::size_t pos, uint32_t& cp) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    if (pos >= n) return 0;
    unsigned char b0 = s[pos];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    uint32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (n - pos < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        unsigned char b = s[pos + i];
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Picks the length from the value alone, then writes a lead byte and continuation bytes, so 0xE9
// becomes C3 A9.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace tolvane::unicode
