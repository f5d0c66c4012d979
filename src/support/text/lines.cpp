/*
 * Splits text into views of its lines without copying; a lone "\r" stays inside its line.
 */
#include "support/text/lines.h"

namespace tolvane::text {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        // Testing lf > start first keeps an empty line from reading the byte before its own start.
        size_t end = (lf > start && text[lf - 1] == '\r') ? lf - 1 : lf;
        lines.push_back(text.substr(start, end - start));
        start = lf + 1;
    }
    return lines;
}

}  // namespace tolvane::text
