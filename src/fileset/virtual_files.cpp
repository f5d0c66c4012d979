// Placeholder inventory builder: validation, script patterns and ignore-file
// requests; supplied .gitignore rules are not applied yet.
#include "fileset/virtual_files.h"

#include <algorithm>
#include <map>
#include <set>

namespace tolvane {

std::string quoted_literal(std::string_view text) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u{";
                    if (c >= 16) out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                    out += "}";
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out += "\"";
    return out;
}

std::optional<std::string> validate_relative_path(std::string_view path) {
    bool bad = path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos;
    size_t start = 0;
    while (!bad && start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view comp = path.substr(start, end - start);
        if (comp == "." || comp == "..") bad = true;
        start = end + 1;
    }
    if (!bad) return std::nullopt;
    return "file paths must be normalized repository-relative POSIX paths: " + quoted_literal(path);
}

static bool has_dot_component(std::string_view p) {
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string_view::npos) end = p.size();
        std::string_view c = p.substr(start, end - start);
        if (c == "." || c == "..") return true;
        start = end + 1;
    }
    return false;
}

std::variant<FileSet, std::string> virtual_files(std::vector<InventoryEntry> files, FileSet::Contents contents,
                                                 const std::vector<std::string>& script_patterns,
                                                 std::optional<uint64_t> max_files, uint64_t max_file_bytes,
                                                 std::optional<uint64_t> max_depth) {
    std::map<std::string, bool, std::less<>> known;
    std::vector<FileEntry> inventory;
    for (auto& f : files) {
        if (auto err = validate_relative_path(f.path)) return *err;
        if (!known.emplace(f.path, f.is_symlink).second) return "duplicate file inventory path: " + f.path;
        if (!f.is_symlink) inventory.push_back({f.path, f.size});
    }
    std::sort(inventory.begin(), inventory.end(), [](auto& a, auto& b) { return a.path < b.path; });
    std::stable_sort(contents.begin(), contents.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& [path, _] : contents) {
        if (auto err = validate_relative_path(path)) return *err;
        if (known.find(path) == known.end()) return "content path is not present in the inventory: " + path;
    }
    std::erase_if(contents, [&](auto& c) { return known.find(c.first)->second; });

    FileSet::VirtualParts parts;
    std::set<std::string> seen;
    for (const std::string& p : script_patterns) {
        if (p.empty() || p.front() == '/' || p.find('\\') != std::string::npos || has_dot_component(p))
            return "invalid script pattern: " + p;
        if (!seen.insert(p).second) continue;
        auto compiled = glob::Glob::compile(p, script_glob_options());
        if (auto* err = std::get_if<std::string>(&compiled))
            return "invalid script pattern " + quoted_literal(p) + ": " + *err;
        parts.script_patterns.push_back({std::get<glob::Glob>(std::move(compiled)), p.find('/') == std::string::npos});
    }
    for (auto& e : inventory) {
        if (file_name(e.path) != ".gitignore") continue;
        if (max_depth && slash_count(e.path) > *max_depth) continue;
        auto it = std::lower_bound(contents.begin(), contents.end(), e.path,
                                   [](auto& c, const std::string& p) { return c.first < p; });
        if (it == contents.end() || it->first != e.path)
            parts.ignore_requests.push_back({e.path, std::string(kIgnoreRules.reason), kIgnoreRules.priority});
    }
    if (max_depth) std::erase_if(inventory, [&](auto& e) { return slash_count(e.path) > *max_depth; });
    parts.files = std::move(inventory);
    parts.contents = std::move(contents);
    parts.max_files = max_files;
    parts.max_depth = max_depth;
    parts.max_file_bytes = max_file_bytes;
    return FileSet::virtual_set(std::move(parts));
}

}  // namespace tolvane
