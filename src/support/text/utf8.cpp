#include "support/text/utf8.h"

#include <cstdint>

namespace tolvane {
namespace {

// Length of the well-formed sequence at bytes[i], or 0 with `subpart` set
// to how many bytes form the ill-formed prefix there (at least one). The
// second byte's range carries the rules against overlong forms, surrogates
// and values past U+10FFFF.
size_t sequence_at(std::string_view bytes, size_t i, size_t& subpart) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    unsigned char c = p[i];
    if (c < 0x80) return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        subpart = 1;
        return 0;
    }
    for (size_t k = 1; k < len; ++k) {
        if (i + k >= bytes.size() || p[i + k] < lo || p[i + k] > hi) {
            subpart = k;
            return 0;
        }
        lo = 0x80;
        hi = 0xBF;
    }
    return len;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    size_t subpart = 0;
    for (size_t i = 0; i < bytes.size();) {
        size_t len = sequence_at(bytes, i, subpart);
        if (!len) return false;
        i += len;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t subpart = 0;
    for (size_t i = 0; i < bytes.size();) {
        size_t len = sequence_at(bytes, i, subpart);
        if (len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            i += subpart;
        }
    }
    return out;
}

}  // namespace tolvane
