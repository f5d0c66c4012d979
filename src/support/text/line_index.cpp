/*
 * Builds a table of line start offsets in one pass, then maps byte offsets back to lines and
 * columns. The constructor also notes whether any byte is non-ASCII. If none is, locate() takes a
 * column as a byte difference; otherwise it counts the non-continuation bytes between the line
 * start and the offset.
 */
#include "support/text/line_index.h"

#include <algorithm>

namespace tolvane::text {

LineIndex::LineIndex(std::string_view text) : text_(text) {
    starts_.push_back(0);
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            starts_.push_back(static_cast<uint32_t>(i + 1));
        } else if (c == '\r') {
            // A CRLF pair is one break: stepping over the LF keeps it from adding an empty line.
            if (i + 1 < n && text[i + 1] == '\n') ++i;
            starts_.push_back(static_cast<uint32_t>(i + 1));
        } else if (c >= 0x80) {
            ascii_ = false;
        }
    }
}

LineCol LineIndex::locate(uint32_t offset) const {
    if (offset > text_.size()) offset = static_cast<uint32_t>(text_.size());
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    std::size_t line = static_cast<std::size_t>(it - starts_.begin());  // >= 1
    uint32_t start = starts_[line - 1];
    LineCol out;
    out.line = static_cast<uint32_t>(line);
    // Counting starts after a leading BOM, so offsets inside the BOM all give column 1.
    if (line == 1 && text_.substr(0, 3) == "\xEF\xBB\xBF") start = std::min<uint32_t>(3, offset);
    if (ascii_) {
        out.column = offset - start + 1;
        return out;
    }
    uint32_t col = 1;
    for (uint32_t i = start; i < offset; ++i) {
        // Continuation bytes do not start a scalar value.
        if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++col;
    }
    out.column = col;
    return out;
}

}  // namespace tolvane::text
