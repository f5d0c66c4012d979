/*
 * Turns Procfile text into named processes, one per valid "name: command" line, and finds a
 * process by name in such a list.
 */
#include "ecosystems/deploy/procfile.h"

#include <algorithm>
#include <set>

#include "support/text/lines.h"
#include "support/text/white_space.h"

namespace tolvane::deploy {

std::vector<Process> parse_procfile(std::string_view text) {
    // A leading UTF-8 byte order mark is dropped; its bytes are not word characters, so otherwise
    // the first line's name would fail the check below and be lost.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<Process> out;
    std::set<std::string_view, std::less<>> seen;
    for (std::string_view line : text::split_lines(text)) {
        size_t colon = line.find(':');
        // A colon at position 0 means an empty name, so the line is skipped.
        if (colon == 0 || colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        bool word = std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        });
        std::string_view command = text::trim(line.substr(colon + 1));
        // The name is inserted into `seen` only after the word and command checks pass, so a
        // malformed first use of a name does not block a later valid one; the views stay valid
        // because they point into `text`.
        if (!word || command.empty() || !seen.insert(name).second) continue;
        out.push_back(Process{std::string(name), Command{std::string(command), std::nullopt}});
    }
    return out;
}

const Process* find_process(const std::vector<Process>& processes, std::string_view name) {
    auto it = std::find_if(processes.begin(), processes.end(), [&](const Process& p) { return p.name == name; });
    // Linear search returning the first match; the pointer is valid only while `processes` is
    // unchanged.
    return it == processes.end() ? nullptr : &*it;
}

}  // namespace tolvane::deploy
