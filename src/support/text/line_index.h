// Converts byte offsets into one-based lines and columns counted in Unicode
// scalar values. Line starts are found once; lookups binary-search them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tolvane::text {

struct LineCol {
    uint32_t line = 1;    // one-based
    uint32_t column = 1;  // one-based, in scalar values
};

class LineIndex {
public:
    // The text must outlive the index. "\n", "\r\n" and "\r" all end a line;
    // a byte-order mark at the very start is not counted as a column.
    explicit LineIndex(std::string_view text);

    // Offsets past the end are clamped to the end of the text.
    LineCol locate(uint32_t offset) const;

    std::size_t line_count() const { return starts_.size(); }

private:
    std::string_view text_;
    std::vector<uint32_t> starts_;
    bool ascii_ = true;
};

}  // namespace tolvane::text
