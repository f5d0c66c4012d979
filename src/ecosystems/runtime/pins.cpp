/*
 * Finds the interpreter version pins for a directory by walking its ancestors in the file set; for
 * each pin rule, the first ancestor whose pin file is listed decides. version_pins splits the Pin
 * rules in two. A rule without a tool names a plain file that is searched on its own. Rules with a
 * tool share one search per file pattern, which is given every tool name that pattern carries. All
 * pins found are then sorted and deduplicated together.
 */
#include "ecosystems/runtime/pins.h"

#include <algorithm>

#include "fileset/fileset.h"
#include "support/path/path.h"
#include "support/text/lines.h"
#include "support/text/white_space.h"

namespace tolvane::runtime {

namespace {

// Everything from the first '#' on is dropped, so "3.12 # ci" keeps "3.12 "; a line without '#'
// stays whole.
std::string_view before_comment(std::string_view line) { return line.substr(0, line.find('#')); }

}  // namespace

// Example: "3.12 # main\n\n3.11" gives ["3.12", "3.11"]; blank and comment-only lines add nothing.
std::vector<std::string> version_values(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view line : text::split_lines(text)) {
        for (std::string_view word : text::split_white_space(before_comment(line))) out.emplace_back(word);
    }
    return out;
}

std::vector<VersionPin> nearest_plain_file(FileSet& file_set, std::string_view directory,
                                           std::string_view file_name) {
    std::vector<VersionPin> pins;
    for (std::string_view ancestor : ancestor_dirs(directory)) {
        std::string path = join_path(ancestor, file_name);
        if (!file_set.contains(path)) continue;
        // The nearest listed file decides, even when it says nothing.
        if (std::optional<std::string> text = file_set.read_str(path)) {
            for (std::string& value : version_values(*text)) pins.push_back({path, std::move(value)});
        }
        return pins;
    }
    return pins;
}

std::vector<VersionPin> nearest_tool_versions(FileSet& file_set, std::string_view directory,
                                              std::string_view file_name,
                                              const std::vector<std::string_view>& tool_names) {
    std::vector<VersionPin> pins;
    for (std::string_view ancestor : ancestor_dirs(directory)) {
        std::string path = join_path(ancestor, file_name);
        if (!file_set.contains(path)) continue;
        std::optional<std::string> text = file_set.read_str(path);
        // A listed but unreadable file ends the search with no pins rather than looking further
        // up.
        if (!text) return pins;
        for (std::string_view line : text::split_lines(*text)) {
            std::vector<std::string_view> words = text::split_white_space(before_comment(line));
            if (words.empty()) continue;
            // Only a line's first word is compared with the tool names, and it must equal one
            // exactly.
            if (std::find(tool_names.begin(), tool_names.end(), words[0]) == tool_names.end()) continue;
            for (size_t i = 1; i < words.size(); ++i) pins.push_back({path, std::string(words[i])});
            // The first line naming a tool decides. With tools {"nodejs"}, "nodejs 20.11.0
            // 18.19.0" gives two pins and later lines are ignored; a bare "nodejs" line gives none
            // and still stops the search.
            return pins;
        }
        // A file that does not name the runtime hides nothing further up.
    }
    return pins;
}

void sort_pins(std::vector<VersionPin>& pins) {
    std::stable_sort(pins.begin(), pins.end(), [](const VersionPin& a, const VersionPin& b) {
        return a.source != b.source ? a.source < b.source : a.value < b.value;
    });
    // Sorting by source and then value puts equal pins side by side, which std::unique needs to
    // drop repeats, such as those from two rules naming the same plain file.
    pins.erase(std::unique(pins.begin(), pins.end()), pins.end());
}

std::vector<VersionPin> version_pins(FileSet& file_set, std::string_view directory,
                                     std::span<const eco::FileRule> rules) {
    std::vector<VersionPin> pins;
    std::vector<std::string_view> tool_files;
    for (const eco::FileRule& rule : rules) {
        if (rule.role != eco::Role::Pin) continue;
        if (rule.tool.empty()) {
            std::vector<VersionPin> found = nearest_plain_file(file_set, directory, rule.pattern);
            pins.insert(pins.end(), found.begin(), found.end());
        } else if (std::find(tool_files.begin(), tool_files.end(), rule.pattern) == tool_files.end()) {
            tool_files.push_back(rule.pattern);
        }
    }
    // One read of a tool file for all the tools that name this runtime.
    for (std::string_view file : tool_files) {
        std::vector<std::string_view> tools;
        for (const eco::FileRule& rule : rules)
            if (rule.role == eco::Role::Pin && rule.pattern == file && !rule.tool.empty()) tools.push_back(rule.tool);
        std::vector<VersionPin> found = nearest_tool_versions(file_set, directory, file, tools);
        pins.insert(pins.end(), found.begin(), found.end());
    }
    sort_pins(pins);
    return pins;
}

}  // namespace tolvane::runtime
