/*
 * Builds display text for records: quoted_form writes a double-quoted literal, decoding UTF-8 with
 * next_code_point and escaping what is not printable, and excerpt and quoted_excerpt cap text at
 * kExcerptChars characters with a byte-size suffix. The repr functions summarize a result by
 * counts and a diagnostic by its fields.
 */
#include "model/repr.h"

#include <cstdint>

#include "support/unicode/unicode.h"

namespace tolvane {
namespace {

// Decodes one scalar value; invalid bytes decode as themselves so that the
// writer never loses input.
uint32_t next_code_point(std::string_view s, size_t& i, size_t& len) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char c = b(0);
    // Length comes from the lead byte's high bits (110 two, 1110 three, 11110 four); any other
    // lead, a truncated tail or a bad continuation byte falls back to one byte.
    len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    if (len == 1) return c;
    // 0x7F >> len keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    uint32_t cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xC0) != 0x80) {
            len = 1;
            return c;
        }
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    return cp;
}

}  // namespace

namespace {

// The byte length of the excerpt's characters.
size_t excerpt_end(std::string_view text) {
    size_t end = 0, len = 1;
    // Counts characters, not bytes, so the cut never splits a multi-byte sequence.
    for (size_t n = 0; end < text.size() && n < kExcerptChars; ++n, end += len) next_code_point(text, end, len);
    return end;
}

std::string more(std::string_view text) { return "... (" + std::to_string(text.size()) + " bytes)"; }

}  // namespace

std::string excerpt(std::string_view text) {
    size_t end = excerpt_end(text);
    // A cut text ends with the full size, e.g. a 500-byte input ends in "... (500 bytes)".
    return end >= text.size() ? std::string(text) : std::string(text.substr(0, end)) + more(text);
}

std::string quoted_excerpt(std::string_view text) {
    size_t end = excerpt_end(text);
    return end >= text.size() ? quoted_form(text) : quoted_form(text.substr(0, end)) + more(text);
}

std::string quoted_form(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    size_t i = 0;
    while (i < text.size()) {
        size_t len = 1;
        uint32_t cp = next_code_point(text, i, len);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                if (cp == ' ' || (!unicode::is_combining(cp) && unicode::is_printable(cp))) {
                    out.append(text.substr(i, len));
                } else {
                    std::string digits;
                    uint32_t v = cp;
                    do {
                        digits.insert(digits.begin(), hex[v & 15]);
                        v >>= 4;
                    } while (v);
                    out += "\\u{" + digits + "}";
                }
        }
        i += len;
    }
    out += "\"";
    return out;
}

std::string scan_result_repr(const ScanResult& r) {
    return "ScanResult(applications=" + std::to_string(r.applications.size()) +
           ", diagnostics=" + std::to_string(r.diagnostics.size()) + ")";
}

std::string diagnostic_repr(const Diagnostic& d) {
    // The message is quoted and escaped, while code, severity and path are inserted unchanged.
    std::string out = "Diagnostic(" + d.code + " [" + d.severity + "] " + quoted_form(d.message);
    if (d.path) out += " at " + *d.path;
    out += ")";
    return out;
}

}  // namespace tolvane
