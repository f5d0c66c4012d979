// Small inventories for the Python tests: every listed file with its
// content, plus files listed without content.
#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "fileset/virtual_files.h"

namespace tolvane::testing {

inline FileSet repo(const std::map<std::string, std::string>& files, const std::vector<std::string>& without_content = {},
                    uint64_t max_file_bytes = 1 << 20) {
    std::map<std::string, std::optional<std::string>> all(files.begin(), files.end());
    for (const std::string& p : without_content) all.emplace(p, std::nullopt);
    std::vector<InventoryEntry> entries;
    FileSet::Contents contents;
    for (const auto& [path, content] : all) {
        entries.push_back({path, content ? content->size() : 1, false});
        if (content) contents.emplace_back(path, *content);
    }
    auto built = virtual_files(std::move(entries), std::move(contents), {}, std::nullopt, max_file_bytes, std::nullopt);
    return std::get<FileSet>(std::move(built));
}

}  // namespace tolvane::testing
