// Placeholder walk: lists regular files in byte-wise order without ignore
// rules or directory exclusions.
#include "fileset/walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace tolvane {

FileSet walk_fs(const std::string& root, std::optional<uint64_t> max_files, bool,
                const std::vector<std::string>&, std::optional<uint64_t> max_depth) {
    std::vector<FileEntry> files;
    std::vector<FileIssue> issues;
    bool budget = false;
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        issues.push_back({root, "scan root does not exist or is not a directory"});
        return FileSet::filesystem(root, {}, std::move(issues), false, false);
    }
    std::vector<std::string> stack{""};
    while (!stack.empty() && !budget) {
        std::string rel = std::move(stack.back());
        stack.pop_back();
        std::string dir = rel.empty() ? root : root + "/" + rel;
        DIR* d = ::opendir(dir.c_str());
        if (!d) continue;
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(std::move(n));
        }
        ::closedir(d);
        std::sort(names.begin(), names.end(), std::greater<>());
        for (auto& n : names) {
            std::string child = rel.empty() ? n : rel + "/" + n;
            struct stat cs {};
            if (::lstat((root + "/" + child).c_str(), &cs) != 0) continue;
            if (S_ISDIR(cs.st_mode)) {
                if (n != ".git" && n != "node_modules") stack.push_back(child);
            } else if (S_ISREG(cs.st_mode)) {
                if (max_files && files.size() >= *max_files) {
                    budget = true;
                    break;
                }
                if (!max_depth || slash_count(child) <= *max_depth)
                    files.push_back({child, static_cast<uint64_t>(cs.st_size)});
            }
        }
    }
    std::sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
    return FileSet::filesystem(root, std::move(files), std::move(issues), budget, false);
}

}  // namespace tolvane
