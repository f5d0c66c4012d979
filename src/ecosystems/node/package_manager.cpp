/*
 * Infers a directory's package manager in two passes over ancestor_dirs(directory). The first pass
 * looks for a package.json whose `packageManager` field names a known manager. Failing that, the
 * second pass looks for a directory listing any file from kEvidenceFiles. Files are tested only
 * through the `listed` predicate, so no file contents are read.
 */
#include "ecosystems/node/package_manager.h"

#include <algorithm>
#include <array>
#include <map>

#include "support/path/path.h"
#include "support/text/white_space.h"

namespace tolvane::node {

namespace {

struct EvidenceFile {
    std::string_view file;
    std::string_view manager;
};

// Both npm files map to npm, so finding both still yields one manager. pnpm-workspace.yaml counts
// as pnpm evidence.
constexpr std::array<EvidenceFile, 7> kEvidenceFiles = {{
    {"package-lock.json", "npm"},
    {"npm-shrinkwrap.json", "npm"},
    {"pnpm-lock.yaml", "pnpm"},
    {"yarn.lock", "yarn"},
    {"bun.lock", "bun"},
    {"bun.lockb", "bun"},
    {"pnpm-workspace.yaml", "pnpm"},
}};

bool known_manager(std::string_view name) {
    return name == "npm" || name == "pnpm" || name == "yarn" || name == "bun";
}

}  // namespace

PackageManagerInference infer_package_manager(const IsListed& listed, std::string_view directory,
                                              const Manifests& manifests) {
    PackageManagerInference out;
    const std::vector<std::string_view> ancestors = ancestor_dirs(directory);

    for (std::string_view a : ancestors) {
        auto it = manifests.find(a);
        if (it == manifests.end() || !it->second.package_manager) continue;
        // For a value such as "Bun@canary", the text before the first '@' is lower-cased to "bun"
        // and must be a known manager. Otherwise this ancestor is skipped and the walk continues;
        // "canary" becomes the version.
        std::string_view value = text::trim(*it->second.package_manager);
        size_t at = value.find('@');
        std::string name(value.substr(0, at));
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!known_manager(name)) continue;
        RawPackageManager pm;
        pm.name = name;
        pm.source = join_path(a, "package.json");
        // A trailing '@' with nothing after it leaves version unset.
        if (at != std::string_view::npos && at + 1 < value.size()) pm.version = std::string(value.substr(at + 1));
        pm.from_package_manager_field = true;
        out.candidates.push_back(pm.name);
        out.manager = std::move(pm);
        return out;
    }

    for (std::string_view a : ancestors) {
        // std::map keeps managers in name order, so candidates come out sorted.
        std::map<std::string_view, std::vector<std::string>> found;
        for (const EvidenceFile& e : kEvidenceFiles) {
            std::string path = join_path(a, e.file);
            if (listed(path)) found[e.manager].push_back(std::move(path));
        }
        if (found.empty()) continue;
        for (auto& [manager, paths] : found) {
            std::sort(paths.begin(), paths.end());
            out.candidates.emplace_back(manager);
        }
        // With two or more managers, no manager is chosen and only the candidates are returned.
        if (found.size() == 1) {
            RawPackageManager pm;
            pm.name = std::string(found.begin()->first);
            // Paths share the directory prefix, so front() is the byte-wise smallest file name.
            // With both npm files present, the source is npm-shrinkwrap.json.
            pm.source = found.begin()->second.front();
            out.manager = std::move(pm);
        }
        // The first directory with any evidence ends the search, even when the result is
        // ambiguous.
        return out;
    }
    return out;
}

}  // namespace tolvane::node
