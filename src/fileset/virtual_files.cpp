// The inventory a caller describes: checked strictly, then filtered with the
// same exclusions and the same ignore-rule engine as the disk walk, so that
// one repository gives one set of files either way.
#include "fileset/virtual_files.h"

#include <algorithm>
#include <set>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "fileset/exclusions.h"
#include "model/repr.h"
#include "support/gitignore/gitignore.h"
#include "support/path/path.h"

namespace tolvane {

std::optional<std::string> validate_relative_path(std::string_view path) {
    if (is_relative_path(path)) return std::nullopt;
    return "file paths must be normalized repository-relative POSIX paths: " + quoted_excerpt(path);
}

namespace {

// Visits directories in an order where every directory comes after its
// ancestors and all of a directory's descendants come together (byte-wise
// path order, or ancestors-first order), keeping the chain from the root to
// the current directory on a stack. Each directory is decided once, from
// its parent's state: dropped when the parent is, when its name excludes
// it, or when the rules in force ignore it as a directory. Files in a
// dropped directory never come back, as in git.
class DirWalk {
public:
    DirWalk(const std::vector<FileEntry>& inventory, Work& work) : inventory_(inventory), work_(work) {
        levels_.push_back({0, false, nullptr});
    }

    // Rule files by directory, for directories entered from now on.
    void use_rules(const std::vector<gitignore::ScopedRules>& sets) {
        by_dir_.clear();
        lengths_.clear();
        for (const auto& s : sets) {
            by_dir_[s.dir] = &s;
            lengths_.insert(s.dir.size());
        }
        if (auto it = by_dir_.find(""); it != by_dir_.end() && !levels_[0].chain)
            levels_[0].chain = push(it->second, nullptr);
    }

    // Moves to `dir` and tells whether it is dropped.
    bool enter(std::string_view dir) {
        // Files of one directory come together.
        if (dir == current_) return levels_.back().dropped;
        size_t lcp = 0;
        while (lcp < dir.size() && lcp < current_.size() && dir[lcp] == current_[lcp]) ++lcp;
        while (levels_.size() > 1) {
            size_t len = levels_.back().len;
            if (len <= lcp && (dir.size() == len || dir[len] == '/')) break;
            levels_.pop_back();
        }
        size_t pos = levels_.back().len;
        while (pos < dir.size()) {
            size_t start = pos == 0 ? 0 : pos + 1;
            size_t end = dir.find('/', start);
            if (end == std::string_view::npos) end = dir.size();
            descend(dir.substr(0, end), dir.substr(start, end - start));
            pos = end;
        }
        current_.assign(dir);
        return levels_.back().dropped;
    }

    // Rules read in the current directory apply below it from now on.
    void add_rules(const gitignore::ScopedRules* s) { levels_.back().chain = push(s, levels_.back().chain); }

    bool file_ignored(std::string_view path) const { return ignored(levels_.back().chain, path, false); }

private:
    struct Level {
        size_t len;
        bool dropped;
        const gitignore::Chain* chain;  // rule files in force inside this directory
    };

    const gitignore::Chain* push(const gitignore::ScopedRules* s, const gitignore::Chain* next) {
        nodes_.push_back({s, next});
        return &nodes_.back();
    }

    // A spent budget leaves everything out: the result is partial then.
    bool ignored(const gitignore::Chain* chain, std::string_view path, bool is_dir) const {
        gitignore::Match m = gitignore::decide(chain, path, is_dir, work_);
        return work_.spent() || m == gitignore::Match::Ignore;
    }

    bool listed(const std::string& path) const {
        auto it = std::lower_bound(inventory_.begin(), inventory_.end(), path,
                                   [](const FileEntry& e, const std::string& p) { return e.path < p; });
        return it != inventory_.end() && it->path == path;
    }

    bool excluded(std::string_view dir, std::string_view name) const {
        const DirExclusion* x = dir_exclusion(name);
        if (!x) return false;
        if (x->always) return true;
        for (std::string_view m : x->inside)
            if (listed(std::string(dir) + "/" + std::string(m))) return true;
        for (std::string_view m : x->beside)
            if (listed(join_path(parent_path(dir), m))) return true;
        return false;
    }

    void descend(std::string_view dir, std::string_view name) {
        const Level& parent = levels_.back();
        Level l{dir.size(), parent.dropped, parent.chain};
        if (!l.dropped) l.dropped = excluded(dir, name) || ignored(parent.chain, dir, true);
        if (!l.dropped && lengths_.count(dir.size())) {
            auto it = by_dir_.find(std::string(dir));
            if (it != by_dir_.end()) l.chain = push(it->second, l.chain);
        }
        levels_.push_back(l);
    }

    const std::vector<FileEntry>& inventory_;
    Work& work_;
    std::unordered_map<std::string, const gitignore::ScopedRules*> by_dir_;
    std::unordered_set<size_t> lengths_;
    std::deque<gitignore::Chain> nodes_;
    std::vector<Level> levels_;
    std::string current_;
};

// Byte-wise order with "/" below every other byte: a directory's
// descendants follow it directly.
bool tree_order(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned x = a[i] == '/' ? 0u : static_cast<unsigned char>(a[i]) + 1u;
        unsigned y = b[i] == '/' ? 0u : static_cast<unsigned char>(b[i]) + 1u;
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

}  // namespace

std::variant<FileSet, std::string> virtual_files(std::vector<InventoryEntry> files, FileSet::Contents contents,
                                                 const std::vector<std::string>& script_patterns,
                                                 std::optional<uint64_t> max_files, uint64_t max_file_bytes,
                                                 std::optional<uint64_t> max_depth,
                                                 std::map<std::string, std::string, std::less<>> unreadable,
                                                 Work* shared_work) {
    Work own_work;
    Work& work = shared_work ? *shared_work : own_work;
    // One sort of the inventory serves the duplicate check, the content
    // lookups and the file order. The error reported is the one a check of
    // the entries in the caller's order meets first.
    // Callers mostly list in that order already: a strictly ascending list
    // needs neither the sort nor the duplicate check.
    std::vector<uint32_t> order(files.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    bool ascending = true;
    for (size_t k = 1; k < files.size() && ascending; ++k) {
        work.tick();
        ascending = files[k - 1].path < files[k].path;
    }
    size_t first_bad = files.size();
    if (!ascending) {
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            work.tick();
            int c = files[a].path.compare(files[b].path);
            return c != 0 ? c < 0 : a < b;
        });
        for (size_t k = 1; k < order.size(); ++k)
            if (files[order[k]].path == files[order[k - 1]].path) first_bad = std::min<size_t>(first_bad, order[k]);
    }
    for (size_t i = 0; i < files.size() && i <= first_bad; ++i)
        if (auto err = validate_relative_path(files[i].path)) return *err;
    if (first_bad < files.size()) return "duplicate file inventory path: " + excerpt(files[first_bad].path);

    std::vector<FileEntry> inventory;
    auto find_known = [&](std::string_view path) -> const InventoryEntry* {
        auto it = std::lower_bound(order.begin(), order.end(), path,
                                   [&](uint32_t i, std::string_view p) { return std::string_view(files[i].path) < p; });
        return it != order.end() && files[*it].path == path ? &files[*it] : nullptr;
    };
    std::stable_sort(contents.begin(), contents.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& [path, _] : contents) {
        if (auto err = validate_relative_path(path)) return *err;
        if (!find_known(path)) return "content path is not present in the inventory: " + excerpt(path);
    }
    std::erase_if(contents, [&](auto& c) { return find_known(c.first)->is_symlink; });
    inventory.reserve(files.size());
    for (uint32_t i : order)
        if (!files[i].is_symlink) inventory.push_back({std::move(files[i].path), files[i].size});
    files = {};

    FileSet::VirtualParts parts;
    std::set<std::string> seen;
    for (const std::string& p : script_patterns) {
        if (!is_relative_path(p, PathForm::Pattern))
            return "invalid script pattern: " + excerpt(p);
        if (!seen.insert(p).second) continue;
        auto compiled = glob::Glob::compile(p, script_glob_options());
        if (auto* err = std::get_if<std::string>(&compiled))
            return "invalid script pattern " + quoted_excerpt(p) + ": " + *err;
        parts.script_patterns.push_back({std::get<glob::Glob>(std::move(compiled)), p.find('/') == std::string::npos});
    }

    // Ignore files, ancestors first, so that one lying in a directory
    // already left out (by name, or by the rules read so far) is neither
    // requested nor used: the disk walk never reads such a file either.
    std::vector<const FileEntry*> ignore_files;
    for (const FileEntry& e : inventory)
        if (file_name(e.path) == ".gitignore" && (!max_depth || slash_count(e.path) <= *max_depth))
            ignore_files.push_back(&e);
    std::stable_sort(ignore_files.begin(), ignore_files.end(),
                     [](const FileEntry* a, const FileEntry* b) {
                         return tree_order(parent_path(a->path), parent_path(b->path));
                     });
    std::vector<gitignore::ScopedRules> sets;
    sets.reserve(ignore_files.size());  // the walks below keep pointers into it
    bool incomplete = false;
    std::vector<FileIssue> issues;
    size_t rules_kept = 0;
    {
        DirWalk walk(inventory, work);
        for (const FileEntry* e : ignore_files) {
            std::string_view dir = parent_path(e->path);
            if (walk.enter(dir)) continue;
            if (e->size > max_file_bytes) {
                parts.unread.push_back({e->path, over_read_cap(max_file_bytes)});
                continue;
            }
            auto it = std::lower_bound(contents.begin(), contents.end(), e->path,
                                       [](auto& c, const std::string& p) { return c.first < p; });
            if (it == contents.end() || it->first != e->path) {
                parts.ignore_requests.push_back({e->path, std::string(kIgnoreRules.reason), kIgnoreRules.priority});
                continue;
            }
            if (!it->second) {
                auto why = unreadable.find(e->path);
                parts.unread.push_back({e->path, why == unreadable.end() ? std::string(kWithheld)
                                                                         : tolvane::unreadable(why->second)});
                continue;
            }
            if (it->second->size() > max_file_bytes) {
                parts.unread.push_back({e->path, over_read_cap(max_file_bytes)});
                continue;
            }
            const std::string& text = *it->second;
            if (is_lfs_pointer(text)) {
                issues.push_back({e->path, "Git LFS pointer does not contain the file content"});
                incomplete = true;
                continue;
            }
            // Rules are bytes, as git and the walk read them: no UTF-8 check.
            // Every rule file stays in force to the end here: the cap counts them all.
            gitignore::ParseReport report;
            gitignore::RuleSet rules =
                gitignore::RuleSet::parse(text, report, gitignore::kMaxRulesInForce - rules_kept, &work);
            if (work.spent()) {
                work.blame(e->path, "the ignore rules of " + e->path);
                break;
            }
            for (const auto& err : report.errors)
                issues.push_back({e->path, "invalid ignore rule on line " + std::to_string(err.line) + ": " + err.message});
            if (report.more_errors)
                issues.push_back({e->path, "... and " + std::to_string(report.more_errors) + " more invalid ignore rules"});
            if (report.too_many_rules)
                issues.push_back({e->path, "ignore file is not read: more than " +
                                               std::to_string(gitignore::kMaxRulesInForce) +
                                               " ignore rules would be in force (rule lines counted)"});
            if (!report.errors.empty() || report.too_many_rules) incomplete = true;
            if (report.too_many_rules) continue;
            rules_kept += rules.size();
            sets.push_back({std::string(dir), std::move(rules), e->path});
            walk.add_rules(&sets.back());
        }
    }
    // Issues in the byte-wise order of their ignore files, lines in order.
    std::stable_sort(issues.begin(), issues.end(), [](const FileIssue& a, const FileIssue& b) { return a.path < b.path; });
    std::sort(parts.ignore_requests.begin(), parts.ignore_requests.end(),
              [](const FileRequest& a, const FileRequest& b) { return a.path < b.path; });

    // The walk looks entries up in the whole inventory, so the kept ones move
    // into place only after it.
    std::vector<bool> keep(inventory.size(), false);
    {
        DirWalk walk(inventory, work);
        walk.use_rules(sets);
        for (size_t i = 0; i < inventory.size(); ++i) {
            const FileEntry& e = inventory[i];
            work.tick(16);
            if (work.spent()) break;
            if (max_depth && slash_count(e.path) > *max_depth) continue;
            if (walk.enter(parent_path(e.path))) continue;
            if (walk.file_ignored(e.path)) continue;
            keep[i] = true;
        }
    }
    size_t kept = 0;
    for (size_t i = 0; i < inventory.size(); ++i) {
        if (!keep[i]) continue;
        if (kept != i) inventory[kept] = std::move(inventory[i]);
        ++kept;
    }
    inventory.erase(inventory.begin() + static_cast<std::ptrdiff_t>(kept), inventory.end());
    parts.files = std::move(inventory);
    parts.issues = std::move(issues);
    parts.incomplete = incomplete;
    parts.contents = std::move(contents);
    parts.max_files = max_files;
    parts.max_depth = max_depth;
    parts.max_file_bytes = max_file_bytes;
    parts.unreadable = std::move(unreadable);
    FileSet set = FileSet::virtual_set(std::move(parts));
    if (shared_work) set.use_work(*shared_work);
    return set;
}

}  // namespace tolvane
