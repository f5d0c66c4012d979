#include "fileset/fileset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

namespace tolvane {

struct FileSet::State {
    std::atomic<bool> incomplete{false};
    std::atomic<bool> script_hints{false};
    std::mutex requests_lock;
    std::map<std::string, FileRequest, std::less<>> requests;
    std::mutex allowed_lock;
    std::set<std::string, std::less<>> allowed_scripts;
    std::mutex unread_lock;
    std::map<std::string, std::string, std::less<>> unread;
};

bool is_lfs_pointer(std::string_view bytes) {
    return bytes.size() >= kLfsPointerLine.size() && bytes.substr(0, kLfsPointerLine.size()) == kLfsPointerLine;
}

std::string over_read_cap(uint64_t cap) { return "larger than the " + std::to_string(cap) + "-byte read cap"; }

std::string unreadable(std::string_view why) { return "unreadable: " + std::string(why); }

glob::Options script_glob_options() {
    return {.case_insensitive = true, .literal_separator = true, .dot_needs_literal = false, .braces = true};
}

std::string_view file_name(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string join_path(std::string_view dir, std::string_view name) {
    if (dir.empty() || dir == ".") return std::string(name);
    std::string out;
    out.reserve(dir.size() + 1 + name.size());
    out.append(dir).push_back('/');
    out.append(name);
    return out;
}

size_t slash_count(std::string_view path) { return static_cast<size_t>(std::count(path.begin(), path.end(), '/')); }

bool is_script(std::string_view path) {
    size_t dot = path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
    static constexpr std::string_view kExts[] = {"py", "js", "ts", "pyw", "jsx", "tsx", "mjs", "cjs", "mts", "cts"};
    return std::find(std::begin(kExts), std::end(kExts), ext) != std::end(kExts);
}

bool is_manifest_or_config_script(std::string_view path) {
    std::string_view name = file_name(path);
    return name == "manage.py" || name == "setup.py" || name.find(".config.") != std::string_view::npos;
}

RequestKind request_kind(std::string_view path) {
    std::string_view name = file_name(path);
    if (name == ".gitignore") return kIgnoreRules;
    if (name == "Pipfile" || name == "setup.py" || name == "setup.cfg" || name == "package.json" ||
        name == "pyproject.toml" || name == "pnpm-workspace.yaml" ||
        (name.substr(0, 12) == "requirements" && name.ends_with(".txt")) ||
        (path.find("/requirements/") != std::string_view::npos && name.ends_with(".txt")))
        return kApplicationManifest;
    if (name == ".nvmrc" || name == ".node-version" || name == ".python-version" || name == ".tool-versions")
        return kRuntimeMetadata;
    if (is_script(path)) return kScriptDiscoveryHint;
    return kApplicationConfiguration;
}

namespace {

// O_NONBLOCK: opening a FIFO for reading must never wait for a writer.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// A path longer than the system takes in one call (a deep tree the walk
// listed) is opened one directory at a time.
int open_long_path(const std::string& path) {
    int dir = ::open(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t start = path[0] == '/' ? 1 : 0;
    while (dir >= 0) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        int next = slash == std::string::npos ? ::openat(dir, part.c_str(), kReadFlags)
                   : part.empty()              ? ::dup(dir)
                                               : ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        if (slash == std::string::npos) return next;
        dir = next;
        start = slash + 1;
    }
    return -1;
}

}  // namespace

std::optional<std::string> read_bounded_bytes(const std::string& path, std::string* why) {
    auto fail = [why](std::string reason) -> std::optional<std::string> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    auto system_error = [&](int err) { return fail(unreadable(std::system_category().message(err))); };
    int fd = ::open(path.c_str(), kReadFlags);
    if (fd < 0 && errno == ENAMETOOLONG && !path.empty()) fd = open_long_path(path);
    if (fd < 0) return system_error(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return system_error(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(unreadable("not a regular file"));
    }
    std::string out;
    const size_t limit = kDiskReadCap + 1;
    out.resize(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(std::max<off_t>(st.st_size, 0)), limit)));
    size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            if (out.size() >= limit) break;
            out.resize(std::min(limit, std::max<size_t>(out.size() * 2, 4096)));
        }
        ssize_t r = ::read(fd, out.data() + got, out.size() - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return system_error(err);
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    if (got >= limit) return fail(over_read_cap(kDiskReadCap));
    out.resize(got);
    return out;
}

FileSet::FileSet() : state_(std::make_unique<State>()) {}
FileSet::FileSet(FileSet&&) noexcept = default;
FileSet& FileSet::operator=(FileSet&&) noexcept = default;
FileSet::~FileSet() = default;

FileSet FileSet::filesystem(std::string root, std::vector<FileEntry> files, std::vector<FileIssue> issues,
                            bool budget_exceeded, bool incomplete) {
    FileSet fs;
    fs.source_ = FileSource::Filesystem;
    fs.root_ = std::move(root);
    fs.files_ = std::move(files);
    fs.issues_ = std::move(issues);
    fs.budget_exceeded_ = budget_exceeded;
    fs.state_->incomplete = incomplete;
    return fs;
}

FileSet FileSet::virtual_set(VirtualParts parts) {
    FileSet fs;
    fs.source_ = FileSource::Virtual;
    fs.root_ = ".";
    fs.files_ = std::move(parts.files);
    fs.issues_ = std::move(parts.issues);
    fs.state_->incomplete = parts.incomplete;
    fs.max_files_ = parts.max_files;
    fs.max_depth_ = parts.max_depth;
    fs.script_patterns_ = std::move(parts.script_patterns);
    fs.contents_ = std::move(parts.contents);
    fs.max_file_bytes_ = parts.max_file_bytes;
    fs.unreadable_ = std::move(parts.unreadable);
    for (UnreadFile& u : parts.unread) fs.note_unread(u.path, std::move(u.reason));
    for (auto& r : parts.ignore_requests) {
        std::string key = r.path;
        fs.state_->requests.emplace(std::move(key), std::move(r));
    }
    return fs;
}

bool FileSet::incomplete() const { return state_->incomplete.load(std::memory_order_relaxed); }
void FileSet::mark_incomplete() const { state_->incomplete.store(true, std::memory_order_relaxed); }

static const FileEntry* find_entry(const std::vector<FileEntry>& files, std::string_view path) {
    auto it = std::lower_bound(files.begin(), files.end(), path,
                               [](const FileEntry& e, std::string_view p) { return std::string_view(e.path) < p; });
    if (it == files.end() || it->path != path) return nullptr;
    return &*it;
}

bool FileSet::contains(std::string_view path) const { return find_entry(files_, path) != nullptr; }

std::optional<uint64_t> FileSet::size_of(std::string_view path) const {
    const FileEntry* e = find_entry(files_, path);
    if (!e) return std::nullopt;
    return e->size;
}

const std::optional<std::string>* FileSet::content_of(std::string_view path) const {
    auto it = std::lower_bound(contents_.begin(), contents_.end(), path,
                               [](const auto& e, std::string_view p) { return std::string_view(e.first) < p; });
    if (it == contents_.end() || it->first != path) return nullptr;
    return &it->second;
}

bool FileSet::script_pattern_matches(std::string_view path) const {
    for (const ScriptPattern& sp : script_patterns_) {
        if (sp.pattern.matches(sp.basename_only ? file_name(path) : path)) return true;
    }
    return false;
}

void FileSet::note_unread(std::string_view path, std::string reason) const {
    mark_incomplete();
    std::lock_guard<std::mutex> lock(state_->unread_lock);
    if (state_->unread.find(path) == state_->unread.end()) state_->unread.emplace(path, std::move(reason));
}

std::vector<UnreadFile> FileSet::unread() const {
    std::lock_guard<std::mutex> lock(state_->unread_lock);
    std::vector<UnreadFile> out;
    out.reserve(state_->unread.size());
    for (const auto& [path, reason] : state_->unread) out.push_back({path, reason});
    return out;
}

std::optional<std::string> FileSet::unusable(std::string_view path, std::string reason) const {
    note_unread(path, std::move(reason));
    return std::nullopt;
}

std::optional<std::string> FileSet::read_bytes(std::string_view path) const {
    const FileEntry* entry = find_entry(files_, path);
    if (!entry) return std::nullopt;
    std::optional<std::string> bytes;
    if (source_ == FileSource::Filesystem) {
        if (entry->size > kDiskReadCap) return unusable(path, over_read_cap(kDiskReadCap));
        std::string full = root_;
        if (full.empty() || full.back() != '/') full.push_back('/');
        full.append(path);
        std::string why;
        bytes = read_bounded_bytes(full, &why);
        if (!bytes) return unusable(path, std::move(why));
    } else {
        if (entry->size > max_file_bytes_) return unusable(path, over_read_cap(max_file_bytes_));
        if (const std::optional<std::string>* content = content_of(path)) {
            if (!*content) {
                auto it = unreadable_.find(path);
                return unusable(path, it == unreadable_.end() ? std::string(kWithheld) : unreadable(it->second));
            }
            if ((*content)->size() > max_file_bytes_) return unusable(path, over_read_cap(max_file_bytes_));
            bytes = **content;
        } else {
            request(path);
            return std::nullopt;
        }
    }
    if (is_lfs_pointer(*bytes)) return unusable(path, std::string(kLfsPointer));
    return bytes;
}

std::optional<std::string> FileSet::read_str(std::string_view path) const {
    std::optional<std::string> bytes = read_bytes(path);
    if (bytes && !is_valid_utf8(*bytes)) return unusable(path, std::string(kNotUtf8));
    return bytes;
}

// Content still to come: asked for unless it is a plain script that nothing
// allowed or matched.
void FileSet::request(std::string_view path) const {
    bool allowed;
    {
        std::lock_guard<std::mutex> lock(state_->allowed_lock);
        allowed = state_->allowed_scripts.find(path) != state_->allowed_scripts.end();
    }
    bool matched = script_hints() && script_pattern_matches(path);
    if (is_script(path) && !is_manifest_or_config_script(path) && !allowed && !matched) return;
    RequestKind kind = request_kind(path);
    std::lock_guard<std::mutex> lock(state_->requests_lock);
    if (state_->requests.find(path) == state_->requests.end()) {
        std::string key(path);
        state_->requests.emplace(key, FileRequest{key, std::string(kind.reason), kind.priority});
    }
}

bool FileSet::is_pending(std::string_view path) const {
    if (source_ == FileSource::Filesystem) return false;
    std::lock_guard<std::mutex> lock(state_->requests_lock);
    return state_->requests.find(path) != state_->requests.end();
}

std::vector<std::string> FileSet::dirs_with(std::string_view name) const {
    std::vector<std::string> out;
    for (const FileEntry& e : files_) {
        std::string_view p = e.path;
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
    auto first = std::lower_bound(base, end, std::string_view(prefix),
                                  [](const FileEntry& e, std::string_view p) { return std::string_view(e.path) < p; });
    auto last = first;
    while (last != end && std::string_view(last->path).substr(0, prefix.size()) == prefix) ++last;
    return {first, last};
}

std::vector<std::string> FileSet::hinted_scripts(std::string_view dir) const {
    std::vector<std::string> out;
    if (source_ == FileSource::Filesystem || !script_hints()) return out;
    Range range = (dir.empty() || dir == ".") ? under("") : under(dir);
    std::set<std::string_view> seen;
    for (const ScriptPattern& sp : script_patterns_) {
        for (const FileEntry& e : range) {
            if (!is_script(e.path)) continue;
            if (!sp.pattern.matches(sp.basename_only ? file_name(e.path) : std::string_view(e.path))) continue;
            if (seen.insert(e.path).second) out.push_back(e.path);
        }
    }
    return out;
}

void FileSet::allow_script(std::string path) const {
    if (source_ == FileSource::Filesystem) return;
    std::lock_guard<std::mutex> lock(state_->allowed_lock);
    state_->allowed_scripts.insert(std::move(path));
}

void FileSet::enable_script_hints() const {
    if (source_ == FileSource::Virtual) state_->script_hints = true;
}

bool FileSet::script_hints() const { return state_->script_hints.load(std::memory_order_relaxed); }

std::vector<FileRequest> FileSet::requests() const {
    std::vector<FileRequest> out;
    if (source_ == FileSource::Filesystem) return out;
    std::lock_guard<std::mutex> lock(state_->requests_lock);
    if (state_->requests.empty()) return out;
    uint32_t m = UINT32_MAX;
    for (const auto& [_, r] : state_->requests) m = std::min(m, r.priority);
    uint64_t limit = m < 40 ? 64 : 16;
    if (max_files_) {
        uint64_t supplied = 0;
        for (const auto& [p, _] : contents_)
            if (!max_depth_ || slash_count(p) <= *max_depth_) ++supplied;
        if (supplied >= *max_files_) {
            mark_incomplete();
            return out;
        }
        limit = std::min(limit, *max_files_ - supplied);
    }
    for (const auto& [_, r] : state_->requests) {
        if (out.size() >= limit) break;
        if (r.priority == m) out.push_back(r);
    }
    return out;
}

bool FileSet::has_ignore_requests() const {
    if (source_ == FileSource::Filesystem) return false;
    std::lock_guard<std::mutex> lock(state_->requests_lock);
    for (const auto& [_, r] : state_->requests)
        if (r.priority == 0) return true;
    return false;
}

}  // namespace tolvane
