/*
 * Serves discovery's view of a repository from one of two sources: a directory read beneath an
 * open descriptor, or a caller's inventory with supplied contents. Every read charges the shared
 * Work budget. For an inventory, content not yet supplied becomes a queued FileRequest, which
 * requests() hands out by priority tier and within the caller's file limit. Files that were read
 * but cannot be used are kept in the log once each, and noting one marks the set incomplete. The
 * inventory and contents vectors must be sorted by path, because every lookup is a binary search.
 */
#include "fileset/fileset.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tolvane {

bool is_lfs_pointer(std::string_view bytes) {
    return bytes.size() >= kLfsPointerLine.size() && bytes.substr(0, kLfsPointerLine.size()) == kLfsPointerLine;
}

std::string over_read_cap(uint64_t cap) { return "larger than the " + std::to_string(cap) + "-byte read cap"; }

std::string unreadable(std::string_view why) { return "unreadable: " + std::string(why); }

glob::Options script_glob_options() {
    return {.case_insensitive = true, .literal_separator = true, .dot_needs_literal = false, .braces = true};
}

// Rejects the empty name, "." and "..", and any name containing '/' or NUL, so the name cannot
// leave the directory it is looked up in.
bool is_plain_file_name(std::string_view n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos &&
           n.find('\0') == std::string_view::npos;
}

// Work lives on the heap, so work_ still points at it after the unique_ptr moves with the set.
FileSet::FileSet() : own_work_(std::make_unique<Work>()), work_(own_work_.get()) {}
FileSet::FileSet(FileSet&&) noexcept = default;
FileSet& FileSet::operator=(FileSet&&) noexcept = default;
FileSet::~FileSet() = default;

FileSet FileSet::filesystem(std::string root, std::vector<FileEntry> files, std::vector<FileIssue> issues,
                            bool budget_exceeded, bool incomplete, fs::Fd root_fd, fs::Links links) {
    FileSet fs;
    fs.source_ = FileSource::Filesystem;
    // This must run before root is moved into root_ two lines below, because open_directory reads
    // root.
    fs.root_fd_ = root_fd ? std::move(root_fd) : fs::open_directory(root);
    fs.links_ = links;
    fs.root_ = std::move(root);
    fs.files_ = std::move(files);
    fs.issues_ = std::move(issues);
    fs.budget_exceeded_ = budget_exceeded;
    fs.log_.incomplete = incomplete;
    return fs;
}

FileSet FileSet::virtual_set(VirtualParts parts) {
    FileSet fs;
    fs.source_ = FileSource::Virtual;
    fs.root_ = ".";
    fs.files_ = std::move(parts.files);
    fs.issues_ = std::move(parts.issues);
    fs.log_.incomplete = parts.incomplete;
    fs.max_files_ = parts.max_files;
    fs.max_depth_ = parts.max_depth;
    fs.script_patterns_ = std::move(parts.script_patterns);
    fs.contents_ = std::move(parts.contents);
    fs.max_file_bytes_ = parts.max_file_bytes;
    fs.unreadable_ = std::move(parts.unreadable);
    // Replayed through note_unread, so each entry marks the set incomplete and a repeated path
    // keeps its first reason.
    for (UnreadFile& u : parts.unread) fs.note_unread(u.path, std::move(u.reason));
    for (auto& r : parts.ignore_requests) {
        std::string key = r.path;
        // The key is copied out before r is moved. A repeated path keeps its first request,
        // because emplace does not overwrite.
        fs.log_.requests.emplace(std::move(key), std::move(r));
    }
    return fs;
}

static const FileEntry* find_entry(const std::vector<FileEntry>& files, std::string_view path) {
    // Relies on files_ being sorted byte-wise without repeats, as the builders require.
    auto it = std::lower_bound(files.begin(), files.end(), path,
                               [](const FileEntry& e, std::string_view p) { return std::string_view(e.path) < p; });
    if (it == files.end() || it->path != path) return nullptr;
    return &*it;
}

bool FileSet::contains(std::string_view path) const { return find_entry(files_, path) != nullptr; }

// A null result means the caller supplied nothing for the path. A pointer to an empty optional
// means the caller listed the path but gave no content.
const std::optional<std::string>* FileSet::content_of(std::string_view path) const {
    auto it = std::lower_bound(contents_.begin(), contents_.end(), path,
                               [](const auto& e, std::string_view p) { return std::string_view(e.first) < p; });
    if (it == contents_.end() || it->first != path) return nullptr;
    return &it->second;
}

bool FileSet::script_pattern_matches(std::string_view path) const {
    for (const ScriptPattern& sp : script_patterns_) {
        if (sp.pattern.matches(sp.basename_only ? file_name(path) : path, *work_)) return true;
        // After a spent budget the loop still tries the remaining patterns. The blame names the
        // hint as the cause.
        if (work_->spent()) work_->blame(".", "the script_patterns hint");
    }
    return false;
}

void FileSet::note_unread(std::string_view path, std::string reason) {
    mark_incomplete();
    if (log_.unread.find(path) == log_.unread.end()) log_.unread.emplace(path, std::move(reason));
}

std::vector<UnreadFile> FileSet::unread() const {
    std::vector<UnreadFile> out;
    out.reserve(log_.unread.size());
    for (const auto& [path, reason] : log_.unread) out.push_back({path, reason});
    return out;
}

std::optional<std::string> FileSet::unusable(std::string_view path, std::string reason) {
    note_unread(path, std::move(reason));
    return std::nullopt;
}

std::optional<std::string> FileSet::read_bytes(std::string_view path) {
    const FileEntry* entry = find_entry(files_, path);
    if (!entry) return std::nullopt;
    // Whatever reads a file goes on to parse it: weigh the read by its size.
    work_->tick(kEntryWeight + std::min<uint64_t>(entry->size, kDiskReadCap));
    std::optional<std::string> bytes;
    if (source_ == FileSource::Filesystem) {
        fs::ReadResult r = fs::read_beneath(root_fd_.get(), path, links_, kDiskReadCap);
        switch (r.status) {
            case fs::ReadResult::Status::Ok:
                bytes = std::move(r.bytes);
                break;
            case fs::ReadResult::Status::TooLarge:
                return unusable(path, over_read_cap(kDiskReadCap));
            case fs::ReadResult::Status::NotRegular:
                return unusable(path, unreadable("not a regular file"));
            case fs::ReadResult::Status::Missing:
            case fs::ReadResult::Status::Failed:
                return unusable(path, unreadable(std::system_category().message(r.error)));
        }
    } else {
        // The stated size is checked before any content is looked at, so an oversized file is
        // never requested.
        if (entry->size > max_file_bytes_) return unusable(path, over_read_cap(max_file_bytes_));
        if (const std::optional<std::string>* content = content_of(path)) {
            if (!*content) {
                auto it = unreadable_.find(path);
                // A reason the caller gave takes precedence. Otherwise the content counts as
                // withheld.
                return unusable(path, it == unreadable_.end() ? std::string(kWithheld) : unreadable(it->second));
            }
            if ((*content)->size() > max_file_bytes_) return unusable(path, over_read_cap(max_file_bytes_));
            bytes = **content;
        } else {
            // The content is not supplied yet: the path is queued, if the request rules allow it,
            // and the read yields nothing without being noted as unusable.
            request(path);
            return std::nullopt;
        }
    }
    // This check applies to both sources, after the size checks.
    if (is_lfs_pointer(*bytes)) return unusable(path, std::string(kLfsPointer));
    return bytes;
}

std::optional<std::string> FileSet::read_str(std::string_view path) {
    std::optional<std::string> bytes = read_bytes(path);
    // A pending or failed read passes through unchanged. Only bytes actually read are checked as
    // UTF-8.
    if (bytes && !is_valid_utf8(*bytes)) return unusable(path, std::string(kNotUtf8));
    return bytes;
}

// Content still to come: asked for unless it is a plain script that nothing
// allowed or matched.
void FileSet::request(std::string_view path) {
    bool allowed = log_.allowed_scripts.find(path) != log_.allowed_scripts.end();
    // The patterns are matched only once a search has switched hints on.
    bool matched = script_hints() && script_pattern_matches(path);
    // Claimed files and non-script paths are always queued. A plain script is queued only if it
    // was allowed or matched.
    if (is_script(path) && !is_claimed_file(path) && !allowed && !matched) return;
    RequestKind kind = request_kind(path);
    // The first request for a path is kept, with its tier taken from request_kind.
    if (log_.requests.find(path) == log_.requests.end()) {
        std::string key(path);
        log_.requests.emplace(key, FileRequest{key, std::string(kind.reason), kind.priority});
    }
}

bool FileSet::is_pending(std::string_view path) const {
    if (source_ == FileSource::Filesystem) return false;
    return log_.requests.find(path) != log_.requests.end();
}

std::vector<std::string> FileSet::dirs_with(std::string_view name) const {
    std::vector<std::string> out;
    for (const FileEntry& e : files_) {
        std::string_view p = e.path;
        // A file at the top gives the empty string for the root directory. "a/b/name" gives "a/b",
        // while "a/xname" is skipped because a '/' must come directly before the name.
        if (p == name) {
            out.emplace_back();
        } else if (p.size() > name.size() && p[p.size() - name.size() - 1] == '/' && p.ends_with(name)) {
            out.emplace_back(p.substr(0, p.size() - name.size() - 1));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

FileSet::Range FileSet::under(std::string_view dir) const {
    const FileEntry* base = files_.data();
    const FileEntry* end = base + files_.size();
    if (dir.empty()) return {base, end};
    std::string prefix(dir);
    prefix.push_back('/');
    // Because of the byte-wise sort, all paths starting with "dir/" are contiguous. under("src")
    // covers "src/a.py" but not "src.py" or "srcx/b.py", which sort outside the run.
    auto first = std::lower_bound(base, end, std::string_view(prefix),
                                  [](const FileEntry& e, std::string_view p) { return std::string_view(e.path) < p; });
    auto last = first;
    while (last != end && std::string_view(last->path).substr(0, prefix.size()) == prefix) ++last;
    return {first, last};
}

std::vector<std::string> FileSet::hinted_scripts(std::string_view dir) const {
    std::vector<std::string> out;
    if (source_ == FileSource::Filesystem || !script_hints()) return out;
    Range range = under(dir);
    std::set<std::string_view> seen;
    // Results come in pattern order, then path order. seen holds views into files_ and drops
    // scripts that a later pattern also matches.
    for (const ScriptPattern& sp : script_patterns_) {
        for (const FileEntry& e : range) {
            if (!is_script(e.path)) continue;
            if (!sp.pattern.matches(sp.basename_only ? file_name(e.path) : std::string_view(e.path), *work_)) {
                if (work_->spent()) {
                    work_->blame(".", "the script_patterns hint");
                    // The scripts found so far are returned when the budget runs out mid-search.
                    return out;
                }
                continue;
            }
            if (seen.insert(e.path).second) out.push_back(e.path);
        }
    }
    return out;
}

void FileSet::allow_script(std::string path) {
    if (source_ == FileSource::Filesystem) return;
    log_.allowed_scripts.insert(std::move(path));
}

void FileSet::enable_script_hints() {
    if (source_ == FileSource::Virtual) log_.script_hints = true;
}

std::vector<FileRequest> FileSet::requests() {
    std::vector<FileRequest> out;
    if (source_ == FileSource::Filesystem) return out;
    if (log_.requests.empty()) return out;
    // m is the most urgent (lowest) priority queued. Only requests of that tier are handed out in
    // a round.
    uint32_t m = UINT32_MAX;
    for (const auto& [_, r] : log_.requests) m = std::min(m, r.priority);
    // Tiers below the script discovery hint (priority 40) allow up to 64 files per round, and
    // script hints allow 16.
    uint64_t limit = m < 40 ? 64 : 16;
    if (max_files_) {
        uint64_t supplied = 0;
        for (const auto& [p, _] : contents_)
            if (!max_depth_ || slash_count(p) <= *max_depth_) ++supplied;
        if (supplied >= *max_files_) {
            mark_incomplete();
            return out;
        }
        // For example, with max_files 100 and 90 supplied, the round is limited to min(64, 10) =
        // 10.
        limit = std::min(limit, *max_files_ - supplied);
    }
    for (const auto& [_, r] : log_.requests) {
        if (out.size() >= limit) break;
        // The map iterates in path order, so a round takes the lexically first paths of the tier.
        // This leaves log_.requests as it was.
        if (r.priority == m) out.push_back(r);
    }
    return out;
}

bool FileSet::has_ignore_requests() const {
    if (source_ == FileSource::Filesystem) return false;
    for (const auto& [_, r] : log_.requests)
        if (r.priority == 0) return true;
    return false;
}

}  // namespace tolvane
