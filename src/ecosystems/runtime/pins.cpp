#include "ecosystems/runtime/pins.h"

#include <algorithm>

#include "fileset/fileset.h"
#include "support/path/path.h"
#include "support/text/lines.h"
#include "support/text/white_space.h"

namespace tolvane::runtime {

namespace {

std::string_view before_comment(std::string_view line) { return line.substr(0, line.find('#')); }

}  // namespace

std::vector<std::string> version_values(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view line : text::split_lines(text)) {
        for (std::string_view word : text::split_white_space(before_comment(line))) out.emplace_back(word);
    }
    return out;
}

std::vector<RuntimePin> nearest_plain_file(FileSet& file_set, std::string_view directory,
                                           std::string_view file_name) {
    std::vector<RuntimePin> pins;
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

std::vector<RuntimePin> nearest_tool_versions(FileSet& file_set, std::string_view directory,
                                              const std::vector<std::string_view>& tool_names) {
    std::vector<RuntimePin> pins;
    for (std::string_view ancestor : ancestor_dirs(directory)) {
        std::string path = join_path(ancestor, ".tool-versions");
        if (!file_set.contains(path)) continue;
        std::optional<std::string> text = file_set.read_str(path);
        if (!text) return pins;
        for (std::string_view line : text::split_lines(*text)) {
            std::vector<std::string_view> words = text::split_white_space(before_comment(line));
            if (words.empty()) continue;
            if (std::find(tool_names.begin(), tool_names.end(), words[0]) == tool_names.end()) continue;
            for (size_t i = 1; i < words.size(); ++i) pins.push_back({path, std::string(words[i])});
            return pins;
        }
        // A file that does not name the runtime hides nothing further up.
    }
    return pins;
}

void sort_pins(std::vector<RuntimePin>& pins) {
    std::stable_sort(pins.begin(), pins.end(), [](const RuntimePin& a, const RuntimePin& b) {
        return a.source != b.source ? a.source < b.source : a.value < b.value;
    });
    pins.erase(std::unique(pins.begin(), pins.end()), pins.end());
}

std::vector<RuntimePin> python_version_pins(FileSet& file_set, std::string_view directory) {
    std::vector<RuntimePin> pins = nearest_plain_file(file_set, directory, ".python-version");
    std::vector<RuntimePin> tools = nearest_tool_versions(file_set, directory, {"python"});
    pins.insert(pins.end(), tools.begin(), tools.end());
    // A platform's runtime.txt ("python-3.12.1") belongs to the application
    // directory it sits in, and may name another language's runtime.
    std::string runtime_txt = join_path(directory == "." ? std::string_view() : directory, "runtime.txt");
    if (file_set.contains(runtime_txt)) {
        if (std::optional<std::string> text = file_set.read_str(runtime_txt)) {
            for (std::string& value : version_values(*text))
                if (value.starts_with(kRuntimeTxtPython)) pins.push_back({runtime_txt, std::move(value)});
        }
    }
    sort_pins(pins);
    return pins;
}

std::vector<RuntimePin> node_version_pins(FileSet& file_set, std::string_view directory) {
    std::vector<RuntimePin> pins = nearest_plain_file(file_set, directory, ".node-version");
    std::vector<RuntimePin> nvmrc = nearest_plain_file(file_set, directory, ".nvmrc");
    std::vector<RuntimePin> tools = nearest_tool_versions(file_set, directory, {"node", "nodejs"});
    pins.insert(pins.end(), nvmrc.begin(), nvmrc.end());
    pins.insert(pins.end(), tools.begin(), tools.end());
    sort_pins(pins);
    return pins;
}

}  // namespace tolvane::runtime
