#include "support/fs/door.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

#include "support/path/path.h"

#if defined(__linux__) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#define TOLVANE_HAVE_OPENAT2 1
#endif

namespace tolvane::fs {

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
}

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

// As the kernel allows on one path.
constexpr int kMaxLinks = 40;
// Directories kept open behind the one the portable walk is in.
constexpr size_t kOpenLevels = 16;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr int kFileFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

Opened failed(int err) {
    Opened o;
    o.error = err;
    return o;
}

Opened mismatch(const struct stat& st) {
    Opened o;
    o.st = st;
    o.wrong_type = true;
    o.error = ENOTDIR;
    return o;
}

bool same_object(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool wanted(const struct stat& st, Want want) {
    return want == Want::Any || (want == Want::Regular && S_ISREG(st.st_mode)) ||
           (want == Want::Directory && S_ISDIR(st.st_mode));
}

// Opens the entry `name` of `dir` that fstatat described as `seen`, and only
// if it is still that object.
Opened open_entry(int dir, const std::string& name, const struct stat& seen, Want want) {
    if (!wanted(seen, want)) return mismatch(seen);
    Opened o;
    o.st = seen;
    if (want == Want::Any) {
        o.ok = true;
        return o;
    }
    int fd = ::openat(dir, name.c_str(), (want == Want::Directory ? kDirFlags : kFileFlags) | O_NOFOLLOW);
    if (fd < 0) return failed(errno);
    o.fd.reset(fd);
    struct stat now {};
    if (::fstat(fd, &now) != 0) return failed(errno);
    if (!same_object(now, seen) || !wanted(now, want)) return failed(EAGAIN);
    o.st = now;
    o.ok = true;
    return o;
}

void push_components(std::deque<std::string>& todo, std::string_view path) {
    std::vector<std::string_view> parts = path_components(path);
    todo.insert(todo.begin(), parts.begin(), parts.end());
}

std::optional<std::string> read_link(int dir, const std::string& name, const struct stat& st) {
    size_t size = static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 1;
    for (int tries = 0; tries < 4 && size <= 65536; ++tries, size *= 4) {
        std::string buf(size, '\0');
        ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
    }
    return std::nullopt;
}

// The portable way: one component at a time from `base`, every directory
// opened with O_NOFOLLOW, each link read and its target resolved in turn.
// ".." is taken only below `base` and only to the directory descended from:
// the last few stay open, older ones are found again through the file
// system's ".." and checked by identity (one moved meanwhile fails the walk). Each
// component of `rel` may pass through a chain of links as long as the
// kernel allows one path, so a walk down many links still resolves.
Opened walk_components(int base, std::string_view rel, Links links, Want want) {
    std::deque<std::string> todo;
    push_components(todo, rel);
    int budget = kMaxLinks * (static_cast<int>(todo.size()) + 1);
    struct Level {
        Fd fd;
        dev_t dev;
        ino_t ino;
    };
    std::vector<Level> where;  // the directories descended through
    struct stat base_st {};
    if (::fstat(base, &base_st) != 0) return failed(errno);
    auto at = [&] { return where.empty() ? base : where.back().fd.get(); };
    while (!todo.empty()) {
        std::string c = std::move(todo.front());
        todo.pop_front();
        if (c == "..") {
            if (where.empty()) return failed(EXDEV);
            if (where.size() >= 2 && !where[where.size() - 2].fd) {
                Level& up = where[where.size() - 2];
                Fd fd = open_parent(where.back().fd.get(), up.dev, up.ino);
                if (!fd) return failed(errno);
                up.fd = std::move(fd);
            }
            where.pop_back();
            continue;
        }
        struct stat st {};
        if (::fstatat(at(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
        if (S_ISLNK(st.st_mode)) {
            // Refused at the end of the path, the link itself is what was reached.
            if (links == Links::Refuse && todo.empty()) return open_entry(at(), c, st, want);
            if (links == Links::Refuse || --budget < 0) return failed(ELOOP);
            std::optional<std::string> target = read_link(at(), c, st);
            if (!target) return failed(ENAMETOOLONG);
            if (target->empty()) return failed(ENOENT);
            if ((*target)[0] == '/') return failed(EXDEV);
            push_components(todo, *target);
            continue;
        }
        if (todo.empty()) return open_entry(at(), c, st, want);
        if (!S_ISDIR(st.st_mode)) return failed(ENOTDIR);
        Opened next = open_entry(at(), c, st, Want::Directory);
        if (!next.ok) return next;
        where.push_back({std::move(next.fd), next.st.st_dev, next.st.st_ino});
        if (where.size() > kOpenLevels) where[where.size() - 1 - kOpenLevels].fd.reset();
    }
    // The path ends at a directory: `base` or one descended to.
    struct stat st = base_st;
    if (!where.empty() && ::fstat(at(), &st) != 0) return failed(errno);
    if (!wanted(st, want)) return mismatch(st);
    Opened o;
    o.st = st;
    o.ok = true;
    if (want == Want::Any) return o;
    if (!where.empty()) {
        o.fd = std::move(where.back().fd);
    } else {
        o.fd.reset(::fcntl(base, F_DUPFD_CLOEXEC, 0));
        if (!o.fd) return failed(errno);
    }
    return o;
}

#ifdef TOLVANE_HAVE_OPENAT2
// Cleared for good the first time the kernel (or a sandbox) refuses openat2;
// shared by scans running on several caller threads at once.
std::atomic<bool> g_openat2{true};

bool unsupported(int err) { return err == ENOSYS || err == EPERM || err == EINVAL || err == E2BIG; }

// The kernel's answer, or nothing when the portable walk must answer.
std::optional<Opened> try_openat2(int base, std::string_view rel, Links links, Want want) {
    if (!g_openat2.load(std::memory_order_relaxed) || rel.empty()) return std::nullopt;
    std::string path(rel);
    open_how how{};
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (links == Links::Refuse ? RESOLVE_NO_SYMLINKS : 0);
    uint64_t nofollow = links == Links::Refuse ? O_NOFOLLOW : 0;
    auto call = [&](uint64_t flags) -> long {
        how.flags = flags;
        for (int tries = 0;; ++tries) {
            long fd = ::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
            // EAGAIN: a rename raced the lookup; the kernel asks for a retry.
            if (fd >= 0 || errno != EAGAIN || tries == 3) return fd;
        }
    };
    // A directory is checked by O_DIRECTORY before anything is opened; any
    // other object is first only looked at through an O_PATH descriptor.
    long fd = want == Want::Directory ? call(kDirFlags | nofollow) : call(O_PATH | O_CLOEXEC | nofollow);
    if (fd < 0) {
        int err = errno;
        if (unsupported(err)) {
            if (err != EINVAL) g_openat2.store(false, std::memory_order_relaxed);
            return std::nullopt;
        }
        // A path too long for one call, a rename racing the lookup, or more
        // links than one call follows: the portable walk answers.
        if (err == ENAMETOOLONG || err == EAGAIN || (err == ELOOP && links == Links::Beneath)) return std::nullopt;
        if (err == ENOTDIR && want == Want::Directory) {
            Opened o = failed(ENOTDIR);
            o.wrong_type = true;
            return o;
        }
        return failed(err);
    }
    Opened o;
    o.fd.reset(static_cast<int>(fd));
    if (::fstat(o.fd.get(), &o.st) != 0) return failed(errno);
    if (!wanted(o.st, want)) return mismatch(o.st);
    if (want == Want::Any) {
        o.fd.reset();
    } else if (want == Want::Regular) {
        struct stat seen = o.st;
        long rfd = call(kFileFlags | nofollow);
        if (rfd < 0) return failed(errno);
        o.fd.reset(static_cast<int>(rfd));
        if (::fstat(o.fd.get(), &o.st) != 0) return failed(errno);
        if (!same_object(o.st, seen) || !S_ISREG(o.st.st_mode)) return failed(EAGAIN);
    }
    o.ok = true;
    return o;
}
#endif

}  // namespace

void allow_kernel_resolution([[maybe_unused]] bool allowed) {
#ifdef TOLVANE_HAVE_OPENAT2
    g_openat2.store(allowed, std::memory_order_relaxed);
#endif
}

Opened open_beneath(int dir_fd, std::string_view rel, Links links, Want want) {
    if (rel.find('\0') != std::string_view::npos) return failed(EINVAL);
#ifdef TOLVANE_HAVE_OPENAT2
    if (std::optional<Opened> o = try_openat2(dir_fd, rel, links, want)) return std::move(*o);
#endif
    return walk_components(dir_fd, rel, links, want);
}

Fd open_parent(int dir_fd, dev_t dev, ino_t ino) {
    Fd fd(::openat(dir_fd, "..", kDirFlags));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        int err = errno;
        fd = Fd();
        errno = err;
        return fd;
    }
    if (st.st_dev != dev || st.st_ino != ino) {
        fd = Fd();
        errno = EAGAIN;
    }
    return fd;
}

Fd open_directory(const std::string& path) {
    if (path.find('\0') != std::string::npos) return Fd();
    return Fd(::open(path.empty() ? "." : path.c_str(), kDirFlags));
}

ReadResult read_capped(int fd, uint64_t size_hint, uint64_t cap) {
    ReadResult r;
    const uint64_t limit = cap + 1;
    std::string out;
    out.resize(static_cast<size_t>(std::min(size_hint, limit)));
    size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            if (out.size() >= limit) break;
            out.resize(static_cast<size_t>(std::min<uint64_t>(limit, std::max<size_t>(out.size() * 2, 4096))));
        }
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.error = errno;
            return r;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    r.size = got;
    if (got > cap) {
        r.status = ReadResult::Status::TooLarge;
        return r;
    }
    out.resize(got);
    r.bytes = std::move(out);
    r.status = ReadResult::Status::Ok;
    return r;
}

ReadResult read_beneath(int dir_fd, std::string_view rel, Links links, uint64_t cap) {
    Opened o = open_beneath(dir_fd, rel, links, Want::Regular);
    ReadResult r;
    if (!o.ok) {
        r.status = o.wrong_type ? ReadResult::Status::NotRegular
                   : o.error == ENOENT ? ReadResult::Status::Missing
                                       : ReadResult::Status::Failed;
        r.error = o.error;
        return r;
    }
    uint64_t size = static_cast<uint64_t>(std::max<off_t>(o.st.st_size, 0));
    if (size > cap) {
        r.status = ReadResult::Status::TooLarge;
        r.size = size;
        return r;
    }
    r = read_capped(o.fd.get(), size, cap);
    if (r.status == ReadResult::Status::TooLarge) r.size = std::max(r.size, size);
    return r;
}

}  // namespace tolvane::fs
