// The one door through which the disk is opened. Every path below a
// directory descriptor is resolved so that it never leaves that directory:
// with openat2(RESOLVE_BENEATH) where the kernel has it, else one component
// at a time with O_NOFOLLOW. Only regular files are opened for reading, and
// nothing is opened that is not already known to be one.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::fs {

// An owned descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Whether a path may pass through symbolic links: never, or when each one
// resolves beneath the starting directory (a target that cannot be resolved
// counts as leading out).
enum class Links { Refuse, Beneath };

// What the caller accepts at the end of the path.
enum class Want { Regular, Directory, Any };

struct Opened {
    Fd fd;            // open for reading (Regular, Directory); never for Any
    struct stat st {};  // the object reached, valid when ok
    int error = 0;    // errno when not ok; ENOTDIR/EFTYPE-like mismatches are wrong_type
    bool ok = false;
    bool wrong_type = false;  // reached, but not what was wanted
};

// Opens `rel` ("/"-separated, relative; "" is the directory itself) below
// `dir_fd` without ever leaving it. Never blocks, never takes a terminal.
Opened open_beneath(int dir_fd, std::string_view rel, Links links, Want want);

// A directory the caller named: the caller's own path is trusted as given.
Fd open_directory(const std::string& path);

// The directory above `dir_fd`, but only while it is still the one known as
// (dev, ino): a tree moved meanwhile gives no descriptor and errno EAGAIN.
Fd open_parent(int dir_fd, dev_t dev, ino_t ino);

struct ReadResult {
    enum class Status { Ok, Missing, NotRegular, TooLarge, Failed };
    Status status = Status::Failed;
    std::string bytes;  // when Ok
    uint64_t size = 0;  // the file's size when it was opened (Ok, TooLarge)
    int error = 0;      // errno when Missing or Failed
};

// Reads the regular file at `rel` below `dir_fd` (as open_beneath), at most
// `cap` bytes: a larger file is TooLarge and not returned.
ReadResult read_beneath(int dir_fd, std::string_view rel, Links links, uint64_t cap);

// Reads an open file to its end, at most `cap` bytes; TooLarge when there
// is more. `size_hint` (the file's size) only sizes the buffer.
ReadResult read_capped(int fd, uint64_t size_hint, uint64_t cap);

// Whether open_beneath may ask the kernel (openat2) before walking the
// components itself; tests compare the two ways.
void allow_kernel_resolution(bool allowed);

}  // namespace tolvane::fs
