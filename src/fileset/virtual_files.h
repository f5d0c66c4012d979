// Builds the file set of an inventory the caller describes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fileset/fileset.h"

namespace tolvane {

struct InventoryEntry {
    std::string path;
    uint64_t size = 0;
    bool is_symlink = false;
};

// Either the file set, or the text of the first rule the description breaks.
std::variant<FileSet, std::string> virtual_files(std::vector<InventoryEntry> files, FileSet::Contents contents,
                                                 const std::vector<std::string>& script_patterns,
                                                 std::optional<uint64_t> max_files, uint64_t max_file_bytes,
                                                 std::optional<uint64_t> max_depth,
                                                 std::map<std::string, std::string, std::less<>> unreadable = {});

// Nothing when valid, otherwise the error text.
std::optional<std::string> validate_relative_path(std::string_view path);

// A text as a double-quoted literal with backslash escapes.
std::string quoted_literal(std::string_view text);

}  // namespace tolvane
