// The disk walk: depth first on an explicit stack, entries of each directory
// in byte-wise name order, every directory opened relative to its parent's
// descriptor (openat, fdopendir, fstatat) so that path length never limits
// depth. Only a window of descriptors along the current path stays open;
// a parent whose descriptor was given up is found again through "..", or
// component by component from the nearest open ancestor, and checked by
// identity. Nothing but ignore files is ever opened for reading, and those
// without blocking, so FIFOs and devices are only ever looked at.
#include "fileset/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>

#include "fileset/exclusions.h"
#include "support/gitignore/gitignore.h"

namespace tolvane {

namespace {

constexpr size_t kOpenWindow = 128;

std::string error_text(int err) { return std::strerror(err); }

// An extra ignore-file name must stay inside the directory it is read in.
bool plain_name(std::string_view n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos &&
           n.find('\0') == std::string_view::npos;
}

// Rule files of one directory, most precedent first.
struct Level {
    std::string dir;
    std::vector<gitignore::RuleSet> sets;
    const Level* parent = nullptr;
};

struct Entry {
    std::string name;
    unsigned char type;
};

struct Frame {
    int fd = -1;
    std::string rel;    // "" for the root
    std::string name;   // as listed in the parent
    bool via_link = false;
    bool rel_utf8 = true;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string real;  // canonical path, when symbolic links are checked
    std::vector<Entry> entries;
    size_t next = 0;
    const Level* level = nullptr;
    std::optional<bool> gitignore_lfs;  // what reading this directory's .gitignore showed
    size_t depth = 0;
};

class Walker {
public:
    Walker(const std::string& root, std::optional<uint64_t> max_files, bool follow,
           const std::vector<std::string>& extra, std::optional<uint64_t> max_depth)
        : root_(root), max_files_(max_files), follow_(follow), max_depth_(max_depth) {
        for (const auto& n : extra)
            if (plain_name(n) && n != ".gitignore" &&
                std::find(extra_.begin(), extra_.end(), n) == extra_.end())
                extra_.push_back(n);
    }
    ~Walker() {
        for (Frame& f : stack_)
            if (f.fd >= 0) ::close(f.fd);
    }

    FileSet run();

private:
    void issue(std::string path, std::string message) { issues_.push_back({std::move(path), std::move(message)}); }
    void walker_error(std::string message) { issue(lossy_utf8(root_), std::move(message)); }

    bool enter(int parent_fd, const std::string& name, std::string rel, bool via_link, std::string real,
               const Frame* parent);
    bool list(Frame& f);
    void read_rules(Frame& f);
    std::optional<std::string> read_rule_file(int dir_fd, const std::string& name, const std::string& rel,
                                              bool follow_link);
    bool ensure_open(size_t index);
    void trim_window();
    void pop();
    gitignore::Match decide(const Frame& f, std::string_view rel, bool is_dir) const;
    bool inside_root(const std::string& real) const;
    std::optional<std::string> resolve(const Frame& f, const std::string& name) const;
    bool has_marker(int fd, const std::string& dir_name) const;

    std::string root_;
    std::optional<uint64_t> max_files_;
    bool follow_;
    std::optional<uint64_t> max_depth_;
    std::vector<std::string> extra_;

    std::string canonical_root_;
    bool link_checks_ = false;
    std::vector<Frame> stack_;
    std::set<std::pair<dev_t, ino_t>> on_path_;
    std::deque<Level> levels_;
    std::vector<FileEntry> files_;
    std::vector<FileIssue> issues_;
    bool budget_exceeded_ = false;
    bool incomplete_ = false;
};

bool Walker::inside_root(const std::string& real) const {
    if (canonical_root_ == "/") return true;
    return real.size() >= canonical_root_.size() && real.compare(0, canonical_root_.size(), canonical_root_) == 0 &&
           (real.size() == canonical_root_.size() || real[canonical_root_.size()] == '/');
}

std::optional<std::string> Walker::resolve(const Frame& f, const std::string& name) const {
    std::string path = f.real == "/" ? "/" + name : f.real + "/" + name;
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return std::nullopt;
    std::string out = r;
    std::free(r);
    return out;
}

bool Walker::has_marker(int fd, const std::string& dir_name) const {
    struct stat st {};
    for (std::string_view m : kEnvMarkers)
        if (::fstatat(fd, (dir_name + "/" + std::string(m)).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    return false;
}

gitignore::Match Walker::decide(const Frame& f, std::string_view rel, bool is_dir) const {
    for (const Level* l = f.level; l; l = l->parent) {
        std::string_view sub = l->dir.empty() ? rel : rel.substr(l->dir.size() + 1);
        for (const gitignore::RuleSet& s : l->sets) {
            gitignore::Match m = s.matched(sub, is_dir);
            if (m != gitignore::Match::None) return m;
        }
    }
    return gitignore::Match::None;
}

std::optional<std::string> Walker::read_rule_file(int dir_fd, const std::string& name, const std::string& rel,
                                                  bool follow_link) {
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow_link ? 0 : O_NOFOLLOW);
    int fd = ::openat(dir_fd, name.c_str(), flags);
    if (fd < 0) {
        walker_error("cannot read ignore file " + lossy_utf8(rel) + ": " + error_text(errno));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        walker_error("ignore file " + lossy_utf8(rel) + " is not a regular file");
        return std::nullopt;
    }
    std::string out;
    const size_t limit = kDiskReadCap + 1;
    out.resize(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(std::max<off_t>(st.st_size, 0)), limit)));
    size_t got = 0;
    while (true) {
        if (got == out.size()) {
            if (out.size() >= limit) break;
            out.resize(std::min(limit, std::max<size_t>(out.size() * 2, 4096)));
        }
        ssize_t r = ::read(fd, out.data() + got, out.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            int err = errno;
            ::close(fd);
            walker_error("cannot read ignore file " + lossy_utf8(rel) + ": " + error_text(err));
            return std::nullopt;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    if (got > kDiskReadCap) {
        walker_error("ignore file " + lossy_utf8(rel) + " is larger than 2097152 bytes and is not read");
        return std::nullopt;
    }
    out.resize(got);
    return out;
}

// Reads the directory's rule files from the listing already in hand: its
// .gitignore, then the caller's names (later ones take precedence), and at
// the root .git/info/exclude below everything else.
void Walker::read_rules(Frame& f) {
    auto find = [&](const std::string& n) -> const Entry* {
        auto it = std::lower_bound(f.entries.begin(), f.entries.end(), n,
                                   [](const Entry& e, const std::string& x) { return e.name < x; });
        return it != f.entries.end() && it->name == n ? &*it : nullptr;
    };
    std::vector<gitignore::RuleSet> sets;  // least precedent first
    auto add = [&](const std::string& rel, const std::string& text) {
        std::vector<gitignore::LineError> errors;
        gitignore::RuleSet s = gitignore::RuleSet::parse(text, &errors);
        for (const auto& e : errors)
            walker_error(lossy_utf8(rel) + ": invalid ignore rule on line " + std::to_string(e.line) + ": " + e.message);
        if (!s.empty()) sets.push_back(std::move(s));
    };
    std::vector<std::string> names{".gitignore"};
    names.insert(names.end(), extra_.begin(), extra_.end());
    for (const std::string& n : names) {
        const Entry* e = find(n);
        if (!e) continue;
        std::string rel = join_path(f.rel, n);
        // Like git, a rule file that is a symbolic link is not followed.
        unsigned char type = e->type;
        struct stat st {};
        if (type == DT_UNKNOWN && ::fstatat(f.fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_FIFO;
        if (type == DT_DIR) continue;
        if (type == DT_LNK) {
            walker_error("ignore file " + lossy_utf8(rel) + " is a symbolic link and is not read");
            continue;
        }
        if (type != DT_REG && type != DT_UNKNOWN) {
            walker_error("ignore file " + lossy_utf8(rel) + " is not a regular file");
            continue;
        }
        std::optional<std::string> text = read_rule_file(f.fd, n, rel, false);
        if (n == ".gitignore") f.gitignore_lfs = text && is_lfs_pointer(*text);
        if (text) add(rel, *text);
    }
    Level* exclude = nullptr;
    if (f.rel.empty()) {
        // .git/info/exclude, each component opened without following links.
        int git = ::openat(f.fd, ".git", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        int info = git >= 0 ? ::openat(git, "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK) : -1;
        struct stat st {};
        if (info >= 0 && ::fstatat(info, "exclude", &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (auto text = read_rule_file(info, "exclude", ".git/info/exclude", false)) {
                std::vector<gitignore::LineError> errors;
                gitignore::RuleSet s = gitignore::RuleSet::parse(*text, &errors);
                for (const auto& e : errors)
                    walker_error(".git/info/exclude: invalid ignore rule on line " + std::to_string(e.line) + ": " +
                                 e.message);
                if (!s.empty()) {
                    levels_.push_back(Level{"", {}, nullptr});
                    levels_.back().sets.push_back(std::move(s));
                    exclude = &levels_.back();
                }
            }
        }
        if (info >= 0) ::close(info);
        if (git >= 0) ::close(git);
        if (exclude) f.level = exclude;
    }
    if (sets.empty()) return;
    std::reverse(sets.begin(), sets.end());
    levels_.push_back(Level{f.rel, std::move(sets), f.level});
    f.level = &levels_.back();
}

bool Walker::list(Frame& f) {
    int dup_fd = ::fcntl(f.fd, F_DUPFD_CLOEXEC, 0);
    DIR* d = dup_fd >= 0 ? ::fdopendir(dup_fd) : nullptr;
    if (!d) {
        int err = errno;
        if (dup_fd >= 0) ::close(dup_fd);
        walker_error("cannot read directory " + (f.rel.empty() ? std::string(".") : lossy_utf8(f.rel)) + ": " +
                     error_text(err));
        return false;
    }
    while (true) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e) {
            if (errno)
                walker_error("cannot read directory " + (f.rel.empty() ? std::string(".") : lossy_utf8(f.rel)) + ": " +
                             error_text(errno));
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        f.entries.push_back({e->d_name, e->d_type});
    }
    ::closedir(d);
    std::sort(f.entries.begin(), f.entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

// Opens a directory below `parent_fd` and pushes its frame; false when it
// could not be entered (the reason is already an issue).
bool Walker::enter(int parent_fd, const std::string& name, std::string rel, bool via_link, std::string real,
                   const Frame* parent) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (via_link ? 0 : O_NOFOLLOW);
    int fd = ::openat(parent_fd, name.c_str(), flags);
    if (fd < 0) {
        walker_error("cannot open directory " + (rel.empty() ? std::string(".") : lossy_utf8(rel)) + ": " +
                     error_text(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        walker_error("cannot open directory " + (rel.empty() ? std::string(".") : lossy_utf8(rel)) + ": " +
                     error_text(errno));
        ::close(fd);
        return false;
    }
    if (on_path_.count({st.st_dev, st.st_ino})) {
        walker_error("directory loop: " + lossy_utf8(rel) + " leads back to one of its parent directories");
        ::close(fd);
        return false;
    }
    Frame f;
    f.fd = fd;
    f.name = name;
    f.via_link = via_link;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.real = std::move(real);
    f.level = parent ? parent->level : nullptr;
    f.rel_utf8 = parent ? parent->rel_utf8 && is_valid_utf8(name) : true;
    f.depth = parent ? parent->depth + 1 : 0;
    f.rel = std::move(rel);
    if (!list(f)) {
        ::close(fd);
        return false;
    }
    read_rules(f);
    on_path_.insert({f.dev, f.ino});
    stack_.push_back(std::move(f));
    trim_window();
    return true;
}

void Walker::trim_window() {
    size_t open = 0;
    for (size_t i = stack_.size(); i-- > 1;) {
        if (stack_[i].fd < 0) break;
        if (++open > kOpenWindow) {
            ::close(stack_[i].fd);
            stack_[i].fd = -1;
            break;
        }
    }
}

// Gives the frame at `index` an open descriptor again, checking that the
// directory found is the one listed before.
bool Walker::ensure_open(size_t index) {
    Frame& f = stack_[index];
    if (f.fd >= 0) return true;
    size_t base = index;
    while (base > 0 && stack_[base].fd < 0) --base;
    int cur = stack_[base].fd;
    for (size_t i = base + 1; i <= index; ++i) {
        Frame& g = stack_[i];
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (g.via_link ? 0 : O_NOFOLLOW);
        int fd = ::openat(cur, g.name.c_str(), flags);
        struct stat st {};
        bool same = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == g.dev && st.st_ino == g.ino;
        if (cur != stack_[base].fd) ::close(cur);
        if (!same) {
            if (fd >= 0) ::close(fd);
            walker_error("directory " + lossy_utf8(g.rel) + " changed while it was being walked");
            return false;
        }
        cur = fd;
    }
    f.fd = cur;
    return true;
}

void Walker::pop() {
    Frame& top = stack_.back();
    on_path_.erase({top.dev, top.ino});
    if (stack_.size() >= 2) {
        Frame& parent = stack_[stack_.size() - 2];
        // The parent of a directory not reached through a link is its "..".
        if (parent.fd < 0 && top.fd >= 0 && !top.via_link && parent.next < parent.entries.size()) {
            int fd = ::openat(top.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
            struct stat st {};
            if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == parent.dev && st.st_ino == parent.ino) parent.fd = fd;
            else if (fd >= 0) ::close(fd);
        }
    }
    if (top.fd >= 0) ::close(top.fd);
    stack_.pop_back();
}

FileSet Walker::run() {
    struct stat st {};
    if (::stat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        issue(lossy_utf8(root_), "scan root does not exist or is not a directory");
        return FileSet::filesystem(root_, {}, std::move(issues_), false, false);
    }
    if (follow_) {
        if (char* r = ::realpath(root_.c_str(), nullptr)) {
            canonical_root_ = r;
            std::free(r);
            link_checks_ = true;
        }
    }
    if (!enter(AT_FDCWD, root_, "", true, canonical_root_, nullptr))
        return FileSet::filesystem(root_, {}, std::move(issues_), false, false);

    while (!stack_.empty() && !budget_exceeded_) {
        size_t index = stack_.size() - 1;
        if (stack_[index].next >= stack_[index].entries.size()) {
            pop();
            continue;
        }
        if (!ensure_open(index)) {
            stack_[index].next = stack_[index].entries.size();
            continue;
        }
        Frame& f = stack_[index];
        const Entry e = f.entries[f.next++];
        std::string rel = join_path(f.rel, e.name);

        // What the entry is, following a link only when asked to.
        bool is_link = e.type == DT_LNK;
        unsigned char type = e.type;
        struct stat est {};
        bool have_stat = false;
        std::string real;
        if (is_link) {
            if (!follow_) continue;
            if (link_checks_) {
                std::optional<std::string> resolved = resolve(f, e.name);
                if (resolved && !inside_root(*resolved)) continue;  // leads out of the tree
                if (resolved) real = std::move(*resolved);
            }
            if (::fstatat(f.fd, e.name.c_str(), &est, 0) != 0) {
                walker_error("cannot follow symbolic link " + lossy_utf8(rel) + ": " + error_text(errno));
                continue;
            }
            have_stat = true;
            type = S_ISDIR(est.st_mode) ? DT_DIR : S_ISREG(est.st_mode) ? DT_REG : DT_UNKNOWN + 0x80;
        } else if (type == DT_UNKNOWN) {
            if (::fstatat(f.fd, e.name.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) {
                issue(lossy_utf8(rel), "metadata unavailable: " + error_text(errno));
                continue;
            }
            have_stat = true;
            if (S_ISLNK(est.st_mode)) {
                // Listed without a type; start over knowing it is a link.
                f.entries[--f.next].type = DT_LNK;
                continue;
            }
            type = S_ISDIR(est.st_mode) ? DT_DIR : S_ISREG(est.st_mode) ? DT_REG : DT_UNKNOWN + 0x80;
        }
        if (link_checks_ && !is_link) real = f.real == "/" ? "/" + e.name : f.real + "/" + e.name;

        if (type == DT_DIR) {
            if (always_excluded_dir(e.name)) continue;
            if (marker_excluded_dir(e.name) && has_marker(f.fd, e.name)) continue;
            if (max_depth_ && f.depth + 1 > *max_depth_) continue;
            if (decide(f, rel, true) == gitignore::Match::Ignore) continue;
            int parent_fd = f.fd;
            Frame* parent = &f;
            enter(parent_fd, e.name, std::move(rel), is_link, std::move(real), parent);
            continue;
        }
        if (type != DT_REG) continue;  // FIFOs, sockets, devices: never opened
        if (decide(f, rel, false) == gitignore::Match::Ignore) continue;
        if (max_files_ && files_.size() >= *max_files_) {
            budget_exceeded_ = true;
            break;
        }
        if (!f.rel_utf8 || !is_valid_utf8(e.name)) {
            issue(lossy_utf8(rel), "path is not valid UTF-8");
            continue;
        }
        if (max_depth_ && f.depth > *max_depth_) continue;
        if (is_link && link_checks_) {
            std::optional<std::string> again = resolve(f, e.name);
            if (again && !inside_root(*again)) {
                issue(rel, "symlink target escapes the scan root");
                continue;
            }
        }
        if (!have_stat) {
            if (::fstatat(f.fd, e.name.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) {
                issue(rel, "metadata unavailable: " + error_text(errno));
                continue;
            }
            if (!S_ISREG(est.st_mode)) continue;
        }
        if (e.name == ".gitignore") {
            bool lfs;
            if (!is_link && f.gitignore_lfs) {
                lfs = *f.gitignore_lfs;
            } else {
                std::string full = root_ + "/" + rel;
                std::optional<std::string> bytes = read_bounded_bytes(full);
                lfs = bytes && is_lfs_pointer(*bytes);
            }
            if (lfs) {
                issue(rel, "Git LFS pointer does not contain the file content");
                incomplete_ = true;
            }
        }
        files_.push_back({std::move(rel), static_cast<uint64_t>(est.st_size)});
    }
    std::sort(files_.begin(), files_.end(), [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
    return FileSet::filesystem(root_, std::move(files_), std::move(issues_), budget_exceeded_, incomplete_);
}

}  // namespace

FileSet walk_fs(const std::string& root, std::optional<uint64_t> max_files, bool follow_symlinks,
                const std::vector<std::string>& extra_ignore_files, std::optional<uint64_t> max_depth) {
    Walker w(root, max_files, follow_symlinks, extra_ignore_files, max_depth);
    return w.run();
}

}  // namespace tolvane
