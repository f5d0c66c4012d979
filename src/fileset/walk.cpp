// The disk walk: depth first on an explicit stack, entries of each directory
// in byte-wise name order, every directory opened relative to its parent's
// descriptor (openat, getdents64, fstatat) so that path length never limits
// depth. Only a window of descriptors along the current path stays open;
// a parent whose descriptor was given up is found again through "..", or
// component by component from the nearest open ancestor, and checked by
// identity. Nothing but ignore files is ever opened for reading, and those
// without blocking, so FIFOs and devices are only ever looked at. Every open
// goes through the door (support/fs): a symbolic link is followed only from
// the root's descriptor and only when it resolves beneath the root.
#include "fileset/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "fileset/exclusions.h"
#include "support/fs/door.h"
#include "support/gitignore/gitignore.h"

namespace tolvane {

namespace {

constexpr size_t kOpenWindow = 128;

std::string error_text(int err) { return std::strerror(err); }

// A rule file read in a directory, and its place in the chain in force there.
struct OwnRules {
    gitignore::ScopedRules rules;
    gitignore::Chain link;
};

// An entry of a listing; its name lies in the listing's name buffer.
struct Entry {
    uint64_t offset;
    uint16_t size;  // a listed name is shorter than its record, whose length is 16 bits
    unsigned char type;
};

// Large enough that most directories are read in one call and an empty one
// answers the end of the listing.
constexpr size_t kListingBuffer = 64 * 1024;

// The kernel's record of one entry in a getdents64 answer.
struct ListedEntry {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

struct Frame {
    int fd = -1;
    std::string rel;    // "" for the root
    std::string name;   // as listed in the parent
    bool via_link = false;
    bool rel_utf8 = true;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string names;  // the listing's names, end to end
    std::vector<Entry> entries;
    size_t next = 0;
    const gitignore::Chain* rules = nullptr;  // in force here
    // The rule files read in this directory, released when the walk leaves it.
    std::vector<std::unique_ptr<OwnRules>> own_rules;
    std::optional<bool> gitignore_lfs;  // what reading this directory's .gitignore showed
    size_t depth = 0;

    std::string_view name_of(const Entry& e) const { return std::string_view(names).substr(e.offset, e.size); }
    const char* c_name(const Entry& e) const { return names.c_str() + e.offset; }
};

class Walker {
public:
    Walker(const std::string& root, std::optional<uint64_t> max_files, bool follow,
           const std::vector<std::string>& extra, std::optional<uint64_t> max_depth, Work& work)
        : root_(root), max_files_(max_files), follow_(follow), max_depth_(max_depth), work_(work) {
        for (const auto& n : extra)
            // An extra ignore-file name must stay inside the directory it is read in.
            if (is_plain_file_name(n) && n != ".gitignore" &&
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
    std::optional<gitignore::RuleSet> parse_rules(const std::string& rel, std::string_view text);
    void put_in_force(Frame& f, gitignore::ScopedRules rules);
    void drop_rules(Frame& f);

    // An entry's type once known, and what a stat of it showed.
    struct Kind {
        unsigned char type;
        bool via_link;
        bool have_stat;
        struct stat st;
    };

    bool enter_root();
    std::optional<Kind> classify(Frame& f, const Entry& e, const std::string& rel);
    void descend(Frame& f, std::string_view name, std::string rel, const Kind& k);
    void emit(Frame& f, std::string_view name, std::string rel, bool via_link);
    bool enter(fs::Opened dir, const std::string& name, std::string rel, bool via_link, const Frame* parent);
    void list(Frame& f);
    void read_rules(Frame& f);
    std::optional<std::string> read_rule_file(int dir_fd, const std::string& name, const std::string& rel);
    bool ensure_open(size_t index);
    void trim_window();
    void pop();
    fs::Opened open_dir(const Frame& f, std::string_view name, const std::string& rel, bool via_link) const;

    std::string root_;
    std::optional<uint64_t> max_files_;
    bool follow_;
    std::optional<uint64_t> max_depth_;
    Work& work_;
    std::vector<std::string> extra_;

    fs::Fd root_fd_;
    std::vector<uint64_t> listing_;  // getdents64's buffer, aligned for its records
    std::vector<Frame> stack_;
    std::set<std::pair<dev_t, ino_t>> on_path_;
    size_t rules_in_force_ = 0;
    std::vector<FileEntry> files_;
    std::vector<FileIssue> issues_;
    bool budget_exceeded_ = false;
    bool incomplete_ = false;
};

// Any entry counts, whatever it is.
bool has_marker(int fd, const std::vector<std::string_view>& markers) {
    struct stat st {};
    for (std::string_view m : markers)
        if (::fstatat(fd, std::string(m).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    return false;
}

// A directory of `f`; one reached through a link is resolved again from the
// root, so that it is entered only while it lies beneath the root.
fs::Opened Walker::open_dir(const Frame& f, std::string_view name, const std::string& rel, bool via_link) const {
    if (via_link) return fs::open_beneath(root_fd_.get(), rel, fs::Links::Beneath, fs::Want::Directory);
    return fs::open_beneath(f.fd, name, fs::Links::Refuse, fs::Want::Directory);
}

std::optional<std::string> Walker::read_rule_file(int dir_fd, const std::string& name, const std::string& rel) {
    fs::ReadResult r = fs::read_beneath(dir_fd, name, fs::Links::Refuse, kDiskReadCap);
    switch (r.status) {
        case fs::ReadResult::Status::Ok:
            return std::move(r.bytes);
        case fs::ReadResult::Status::NotRegular:
            walker_error("ignore file " + lossy_utf8(rel) + " is not a regular file");
            break;
        case fs::ReadResult::Status::TooLarge:
            walker_error("ignore file " + lossy_utf8(rel) + " is larger than " + std::to_string(kDiskReadCap) +
                         " bytes and is not read");
            break;
        case fs::ReadResult::Status::Missing:
        case fs::ReadResult::Status::Failed:
            walker_error("cannot read ignore file " + lossy_utf8(rel) + ": " + error_text(r.error));
            break;
    }
    return std::nullopt;
}

// Reads the directory's rule files from the listing already in hand: its
// .gitignore, then the caller's names (later ones take precedence), and at
// the root .git/info/exclude below everything else.
void Walker::read_rules(Frame& f) {
    auto find = [&](const std::string& n) -> const Entry* {
        auto it = std::lower_bound(f.entries.begin(), f.entries.end(), n,
                                   [&](const Entry& e, const std::string& x) { return f.name_of(e) < x; });
        return it != f.entries.end() && f.name_of(*it) == n ? &*it : nullptr;
    };
    std::vector<gitignore::ScopedRules> sets;  // least precedent first
    auto add = [&](const std::string& rel, std::string_view text) {
        std::optional<gitignore::RuleSet> s = parse_rules(rel, text);
        if (s && !s->empty()) sets.push_back({f.rel, std::move(*s), rel});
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
        std::optional<std::string> text = read_rule_file(f.fd, n, rel);
        if (n == ".gitignore") f.gitignore_lfs = text && is_lfs_pointer(*text);
        if (text) add(rel, *text);
    }
    if (f.rel.empty()) {
        // .git/info/exclude, no link followed on the way.
        fs::Opened info = fs::open_beneath(f.fd, ".git/info", fs::Links::Refuse, fs::Want::Directory);
        struct stat st {};
        if (info.ok && ::fstatat(info.fd.get(), "exclude", &st, AT_SYMLINK_NOFOLLOW) == 0)
            if (auto text = read_rule_file(info.fd.get(), "exclude", ".git/info/exclude")) {
                size_t before = sets.size();
                add(".git/info/exclude", *text);
                // Read last, in force below the directory's own files.
                if (sets.size() > before) std::rotate(sets.begin(), sets.end() - 1, sets.end());
            }
    }
    for (gitignore::ScopedRules& s : sets) put_in_force(f, std::move(s));
}

// Puts a rule file in force in `f` and below, ahead of those in force so far.
void Walker::put_in_force(Frame& f, gitignore::ScopedRules rules) {
    auto own = std::make_unique<OwnRules>();
    own->rules = std::move(rules);
    own->link = {&own->rules, f.rules};
    f.rules = &own->link;
    f.own_rules.push_back(std::move(own));
}

// The rules read in `f` leave force with it.
void Walker::drop_rules(Frame& f) {
    for (const auto& r : f.own_rules) rules_in_force_ -= r->rules.rules.size();
    f.own_rules.clear();
}

// The rules of one file, or nothing when they would take the rules in
// force past their cap; line errors become issues, a hundred at most.
std::optional<gitignore::RuleSet> Walker::parse_rules(const std::string& rel, std::string_view text) {
    gitignore::ParseReport report;
    gitignore::RuleSet s =
        gitignore::RuleSet::parse(text, report, gitignore::kMaxRulesInForce - rules_in_force_, &work_);
    if (work_.spent()) {
        work_.blame(rel, "the ignore rules of " + lossy_utf8(rel));
        return std::nullopt;
    }
    for (const auto& e : report.errors)
        walker_error(lossy_utf8(rel) + ": invalid ignore rule on line " + std::to_string(e.line) + ": " + e.message);
    if (report.more_errors)
        walker_error(lossy_utf8(rel) + ": ... and " + std::to_string(report.more_errors) + " more invalid ignore rules");
    if (report.too_many_rules) {
        walker_error("ignore file " + lossy_utf8(rel) + " is not read: more than " +
                     std::to_string(gitignore::kMaxRulesInForce) + " ignore rules would be in force (rule lines counted)");
        return std::nullopt;
    }
    rules_in_force_ += s.size();
    return s;
}

// Reads the directory with getdents64 on its own descriptor: no second
// descriptor and no stream, which a listing through readdir would cost. An
// error ends the listing with what was read so far.
void Walker::list(Frame& f) {
    if (listing_.empty()) listing_.resize(kListingBuffer / sizeof(uint64_t));
    char* buffer = reinterpret_cast<char*>(listing_.data());
    while (true) {
        long n = ::syscall(SYS_getdents64, f.fd, buffer, kListingBuffer);
        if (n < 0) {
            walker_error("cannot read directory " + (f.rel.empty() ? std::string(".") : lossy_utf8(f.rel)) + ": " +
                         error_text(errno));
            break;
        }
        if (n == 0) break;
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const ListedEntry*>(buffer + at);
            at += d->d_reclen;
            std::string_view name(d->d_name);
            if (name == "." || name == "..") continue;
            f.entries.push_back({f.names.size(), static_cast<uint16_t>(name.size()), d->d_type});
            f.names.append(name);
            f.names.push_back('\0');  // so that a name is also a C string for fstatat
        }
    }
    std::sort(f.entries.begin(), f.entries.end(),
              [&](const Entry& a, const Entry& b) { return f.name_of(a) < f.name_of(b); });
}

// Pushes the frame of a directory just opened; false when it could not be
// entered (the reason is already an issue).
bool Walker::enter(fs::Opened dir, const std::string& name, std::string rel, bool via_link, const Frame* parent) {
    if (!dir.ok) {
        walker_error("cannot open directory " + (rel.empty() ? std::string(".") : lossy_utf8(rel)) + ": " +
                     error_text(dir.error));
        return false;
    }
    const struct stat& st = dir.st;
    if (on_path_.count({st.st_dev, st.st_ino})) {
        walker_error("directory loop: " + lossy_utf8(rel) + " leads back to one of its parent directories");
        return false;
    }
    Frame f;
    f.fd = dir.fd.release();
    f.name = name;
    f.via_link = via_link;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.rules = parent ? parent->rules : nullptr;
    f.rel_utf8 = parent ? parent->rel_utf8 && is_valid_utf8(name) : true;
    f.depth = parent ? parent->depth + 1 : 0;
    f.rel = std::move(rel);
    list(f);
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
        fs::Opened d = g.via_link
                           ? fs::open_beneath(root_fd_.get(), g.rel, fs::Links::Beneath, fs::Want::Directory)
                           : fs::open_beneath(cur, g.name, fs::Links::Refuse, fs::Want::Directory);
        bool same = d.ok && d.st.st_dev == g.dev && d.st.st_ino == g.ino;
        if (cur != stack_[base].fd) ::close(cur);
        int fd = d.fd.release();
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
            parent.fd = fs::open_parent(top.fd, parent.dev, parent.ino).release();
        }
    }
    if (top.fd >= 0) ::close(top.fd);
    drop_rules(top);
    stack_.pop_back();
}

// What an entry is: the listing's type, a stat only when the listing gives
// none or for a link to follow. Nothing when it is passed over.
std::optional<Walker::Kind> Walker::classify(Frame& f, const Entry& e, const std::string& rel) {
    Kind k{e.type, e.type == DT_LNK, false, {}};
    if (k.via_link) {
        if (!follow_) return std::nullopt;
        // Resolved from the root's descriptor: a link that leads out of the
        // root, or that cannot be resolved, is neither listed nor entered;
        // only the second is worth a word.
        fs::Opened target = fs::open_beneath(root_fd_.get(), rel, fs::Links::Beneath, fs::Want::Any);
        if (!target.ok) {
            if (target.error != EXDEV)
                walker_error("cannot follow symbolic link " + lossy_utf8(rel) + ": " + error_text(target.error));
            return std::nullopt;
        }
        k.st = target.st;
    } else if (k.type == DT_UNKNOWN) {
        if (::fstatat(f.fd, f.c_name(e), &k.st, AT_SYMLINK_NOFOLLOW) != 0) {
            issue(lossy_utf8(rel), "metadata unavailable: " + error_text(errno));
            return std::nullopt;
        }
        if (S_ISLNK(k.st.st_mode)) {
            // Listed without a type; start over knowing it is a link.
            f.entries[--f.next].type = DT_LNK;
            return std::nullopt;
        }
    } else {
        return k;
    }
    k.have_stat = true;
    k.type = S_ISDIR(k.st.st_mode) ? DT_DIR : S_ISREG(k.st.st_mode) ? DT_REG : DT_UNKNOWN + 0x80;
    return k;
}

// A directory entry: entered unless a name, the depth, the rules or a
// marker inside leaves it out.
void Walker::descend(Frame& f, std::string_view name, std::string rel, const Kind& k) {
    const DirExclusion* excluded = dir_exclusion(name);
    if (excluded && excluded->always) return;
    if (max_depth_ && f.depth + 1 > *max_depth_) return;
    gitignore::Match m = gitignore::decide(f.rules, rel, true, work_);
    if (work_.spent() || m == gitignore::Match::Ignore) return;
    fs::Opened dir = open_dir(f, name, rel, k.via_link);
    if (dir.ok && k.have_stat && (dir.st.st_dev != k.st.st_dev || dir.st.st_ino != k.st.st_ino)) {
        walker_error("directory " + lossy_utf8(rel) + " changed while it was being walked");
        return;
    }
    if (dir.ok && excluded && (has_marker(dir.fd.get(), excluded->inside) || has_marker(f.fd, excluded->beside)))
        return;
    enter(std::move(dir), std::string(name), std::move(rel), k.via_link, &f);
}

// A regular file: recorded unless the rules leave it out or its path cannot
// be given as text; the budget is met here.
void Walker::emit(Frame& f, std::string_view name, std::string rel, bool via_link) {
    gitignore::Match m = gitignore::decide(f.rules, rel, false, work_);
    if (work_.spent() || m == gitignore::Match::Ignore) return;
    if (max_files_ && files_.size() >= *max_files_) {
        budget_exceeded_ = true;
        return;
    }
    if (!f.rel_utf8 || !is_valid_utf8(name)) {
        issue(lossy_utf8(rel), "path is not valid UTF-8");
        return;
    }
    if (name == ".gitignore") {
        bool lfs;
        if (!via_link && f.gitignore_lfs) {
            lfs = *f.gitignore_lfs;
        } else {
            fs::ReadResult r = fs::read_beneath(root_fd_.get(), rel, fs::Links::Beneath, kDiskReadCap);
            lfs = r.status == fs::ReadResult::Status::Ok && is_lfs_pointer(r.bytes);
        }
        if (lfs) {
            issue(rel, "Git LFS pointer does not contain the file content");
            incomplete_ = true;
        }
    }
    // No size: the few files read learn theirs from the descriptor that reads them.
    files_.push_back({std::move(rel), 0});
}

bool Walker::enter_root() {
    struct stat st {};
    if (::stat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        issues_.push_back({lossy_utf8(root_), "scan root does not exist or is not a directory",
                           FileIssueKind::RootUnavailable});
        return false;
    }
    // The caller's own path to the root is followed as given.
    root_fd_ = fs::open_directory(root_);
    fs::Opened top;
    if (root_fd_ && ::fstat(root_fd_.get(), &top.st) == 0) {
        top.fd.reset(::fcntl(root_fd_.get(), F_DUPFD_CLOEXEC, 0));
        top.ok = top.fd.get() >= 0;
    }
    if (!top.ok) top.error = errno;
    return enter(std::move(top), root_, "", true, nullptr);
}

FileSet Walker::run() {
    if (!enter_root()) return FileSet::filesystem(root_, {}, std::move(issues_), false, false);
    while (!stack_.empty() && !budget_exceeded_ && !work_.spent()) {
        // An entry costs a listing share and a stat or two: microseconds.
        work_.tick(kEntryWeight);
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
        std::string_view name = f.name_of(e);
        std::string rel = join_path(f.rel, name);
        std::optional<Kind> k = classify(f, e, rel);
        if (!k) continue;
        if (k->type == DT_DIR) descend(f, name, std::move(rel), *k);
        else if (k->type == DT_REG) emit(f, name, std::move(rel), k->via_link);
        // FIFOs, sockets, devices: never opened
    }
    // Listings come in name order, so the paths are in byte order unless a
    // directory's name is a sibling's start followed by a byte below "/".
    auto by_path = [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; };
    if (!std::is_sorted(files_.begin(), files_.end(), by_path)) std::sort(files_.begin(), files_.end(), by_path);
    return FileSet::filesystem(root_, std::move(files_), std::move(issues_), budget_exceeded_, incomplete_,
                               std::move(root_fd_), follow_ ? fs::Links::Beneath : fs::Links::Refuse);
}

}  // namespace

FileSet walk_fs(const std::string& root, std::optional<uint64_t> max_files, bool follow_symlinks,
                const std::vector<std::string>& extra_ignore_files, std::optional<uint64_t> max_depth, Work& work) {
    Walker w(root, max_files, follow_symlinks, extra_ignore_files, max_depth, work);
    FileSet fs = w.run();
    fs.use_work(work);
    return fs;
}

FileSet walk_fs(const std::string& root, std::optional<uint64_t> max_files, bool follow_symlinks,
                const std::vector<std::string>& extra_ignore_files, std::optional<uint64_t> max_depth) {
    Work work;
    return Walker(root, max_files, follow_symlinks, extra_ignore_files, max_depth, work).run();
}

}  // namespace tolvane
