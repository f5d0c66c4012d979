// The one door through which discovery sees a repository: the inventory of
// files with their sizes, and content reads. A set built from a directory on
// disk reads the disk; a set built from a caller's inventory answers from the
// supplied contents and queues a request for content still to come.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/records.h"
#include "support/fs/door.h"
#include "support/glob/glob.h"
#include "support/path/path.h"
#include "support/text/utf8.h"
#include "support/work/work.h"

namespace tolvane {

// Largest file read from disk.
inline constexpr uint64_t kDiskReadCap = 2097152;

// Work steps a listed entry or a read counts for besides its bytes: a walk
// or a run of reads polls for cancellation at least this often.
inline constexpr uint64_t kEntryWeight = 512;

// First line of a Git LFS pointer file (version 1): exactly 42 bytes.
inline constexpr std::string_view kLfsPointerLine = "version https://git-lfs.github.com/spec/v1";
bool is_lfs_pointer(std::string_view bytes);

// Why content the analysis needed could not be used; each unusable file is
// reported once, with the first reason met.
inline constexpr std::string_view kNotUtf8 = "not valid UTF-8";
inline constexpr std::string_view kLfsPointer = "a Git LFS pointer, not the file content";
inline constexpr std::string_view kWithheld = "withheld by the caller";
std::string over_read_cap(uint64_t cap);
std::string unreadable(std::string_view why);

struct UnreadFile {
    std::string path;
    std::string reason;
    bool operator==(const UnreadFile&) const = default;
};

// What a file issue becomes: the scan root itself unavailable (TL800), or
// one entry left out (TL801).
enum class FileIssueKind { Entry, RootUnavailable };

struct FileIssue {
    std::string path;
    std::string message;
    FileIssueKind kind = FileIssueKind::Entry;
    bool operator==(const FileIssue&) const = default;
};

// A name that stays inside the directory it is looked up in.
bool is_plain_file_name(std::string_view name);

struct FileEntry {
    std::string path;
    uint64_t size = 0;  // as the caller states it; 0 on disk, where a read learns it
};

struct ScriptPattern {
    glob::Glob pattern;
    bool basename_only = false;
};

// The options every script pattern is matched with.
glob::Options script_glob_options();

enum class FileSource { Filesystem, Virtual };

struct RequestKind {
    std::string_view reason;
    uint32_t priority;
};
inline constexpr RequestKind kIgnoreRules{"ignore rules", 0};
inline constexpr RequestKind kApplicationManifest{"application manifest", 10};
inline constexpr RequestKind kRuntimeMetadata{"runtime metadata", 20};
inline constexpr RequestKind kApplicationConfiguration{"application configuration", 30};
inline constexpr RequestKind kScriptDiscoveryHint{"script discovery hint", 40};
// Files asked for in one round: scripts, being many and small, fewer at a time.
inline constexpr uint64_t kFilesPerRound = 64;
inline constexpr uint64_t kScriptsPerRound = 16;

// What the registered ecosystems make of a path: the tier of a request for
// it; whether it is a source file by its extension; whether one of their
// file rules names it (a source so named is asked for without a search
// allowing it first).
RequestKind request_kind(std::string_view path);
// The tier when a file rule gives one (manifests, pins, ignore rules).
std::optional<RequestKind> claimed_request_kind(std::string_view path);
bool is_script(std::string_view path);
bool is_claimed_file(std::string_view path);
// Whether an analysis of a repository holding `path` will most likely read
// it although no file rule claims it, so that a caller may supply it before
// being asked: a deployment file, a module at a Python project's top, or a
// conventional entry file below it. `listed` says whether the repository holds a path.
bool worth_reading_ahead(std::string_view path, const std::function<bool(std::string_view)>& listed);

class FileSet {
public:
    using Contents = std::vector<std::pair<std::string, std::optional<std::string>>>;

    // Builders. `files` must be sorted byte-wise without repeats; `contents`
    // likewise by path. A set on disk reads below `root_fd` (opened from
    // `root` when not given), following links only as `links` allows.
    static FileSet filesystem(std::string root, std::vector<FileEntry> files, std::vector<FileIssue> issues,
                              bool budget_exceeded, bool incomplete, fs::Fd root_fd = {},
                              fs::Links links = fs::Links::Refuse);
    struct VirtualParts {
        std::vector<FileEntry> files;
        std::vector<FileIssue> issues;
        bool incomplete = false;
        std::optional<uint64_t> max_files;
        std::optional<uint64_t> max_depth;
        std::vector<ScriptPattern> script_patterns;
        Contents contents;
        uint64_t max_file_bytes = kDiskReadCap;
        std::vector<FileRequest> ignore_requests;
        // Paths whose content the caller could not get, with the reason.
        std::map<std::string, std::string, std::less<>> unreadable;
        // Content found unusable while building the set.
        std::vector<UnreadFile> unread;
    };
    static FileSet virtual_set(VirtualParts parts);

    FileSet(FileSet&&) noexcept;
    FileSet& operator=(FileSet&&) noexcept;
    ~FileSet();

    FileSource source() const { return source_; }
    bool is_virtual() const { return source_ == FileSource::Virtual; }
    const std::string& root() const { return root_; }
    const std::vector<FileIssue>& issues() const { return issues_; }
    const std::vector<FileEntry>& files() const { return files_; }
    bool budget_exceeded() const { return budget_exceeded_; }
    // The inventory was cut at `budget` files (a listing stopped early).
    void mark_budget_exceeded(uint64_t budget) {
        budget_exceeded_ = true;
        cut_at_ = budget;
    }
    std::optional<uint64_t> cut_at() const { return cut_at_; }
    // Every pending request in one round, of all priorities, when no file
    // limit asks for them to be rationed: for a caller that answers any
    // number at once.
    void ask_everything() { ask_everything_ = true; }
    bool incomplete() const { return log_.incomplete; }
    void mark_incomplete() { log_.incomplete = true; }

    // The scan's matching budget and cancellation check, which every
    // matcher and per-file loop of discovery charges. A set has a budget of
    // its own until the scan hands it the one shared by the whole call.
    Work& work() const { return *work_; }
    void use_work(Work& work) { work_ = &work; }

    // The largest content used: kDiskReadCap on disk, the caller's limit
    // for an inventory.
    uint64_t max_file_bytes() const { return max_file_bytes_; }
    std::optional<uint64_t> max_files() const { return max_files_; }
    std::optional<uint64_t> max_depth() const { return max_depth_; }
    const Contents& contents() const { return contents_; }

    bool contains(std::string_view path) const;

    // Reads go through these; see the implementation for the request rules.
    // A read writes the log: what to ask for, what could not be used. So
    // discovery, which reads, holds the set by non-const reference.
    // read_bytes leaves the decoding to the caller (some sources declare
    // their own encoding); read_str takes UTF-8 only.
    std::optional<std::string> read_bytes(std::string_view path);
    std::optional<std::string> read_str(std::string_view path);
    // A read file whose content could not be used: noted once, with the
    // first reason, and the result marked incomplete.
    void note_unread(std::string_view path, std::string reason);
    std::vector<UnreadFile> unread() const;
    bool is_pending(std::string_view path) const;
    std::vector<std::string> dirs_with(std::string_view file_name) const;

    // Paths that begin with dir + "/" (every path for the empty dir), as a
    // key range of the inventory.
    struct Range {
        const FileEntry* first;
        const FileEntry* last;
        const FileEntry* begin() const { return first; }
        const FileEntry* end() const { return last; }
        bool empty() const { return first == last; }
    };
    Range under(std::string_view dir) const;

    std::vector<std::string> hinted_scripts(std::string_view dir) const;
    // A plain script still to come is asked for only once a search says it
    // will read it (allow_script), or when the caller's script patterns,
    // switched on by a search that may use them, match it.
    void allow_script(std::string path);
    void enable_script_hints();
    bool script_hints() const { return log_.script_hints; }

    // Takes the next round of requests: those of the most urgent priority,
    // at most kFilesPerRound (kScriptsPerRound for scripts). When the
    // caller's file limit leaves room for none, marks the set incomplete
    // instead.
    std::vector<FileRequest> next_round();
    bool has_ignore_requests() const;

private:
    FileSet();
    const std::optional<std::string>* content_of(std::string_view path) const;
    bool script_pattern_matches(std::string_view path) const;
    std::optional<std::string> unusable(std::string_view path, std::string reason);
    void request(std::string_view path);

    FileSource source_ = FileSource::Filesystem;
    std::string root_;
    fs::Fd root_fd_;
    fs::Links links_ = fs::Links::Refuse;
    std::vector<FileIssue> issues_;
    std::vector<FileEntry> files_;
    bool budget_exceeded_ = false;
    std::optional<uint64_t> cut_at_;
    bool ask_everything_ = false;
    std::optional<uint64_t> max_files_;
    std::optional<uint64_t> max_depth_;
    std::vector<ScriptPattern> script_patterns_;
    Contents contents_;
    std::map<std::string, std::string, std::less<>> unreadable_;
    uint64_t max_file_bytes_ = kDiskReadCap;

    // What discovery's reads write. A set belongs to the one call that built
    // it and is used on that call's thread only (calls in parallel build
    // their own), so nothing here is locked.
    struct Log {
        bool incomplete = false;
        bool script_hints = false;
        std::map<std::string, FileRequest, std::less<>> requests;
        std::set<std::string, std::less<>> allowed_scripts;
        std::map<std::string, std::string, std::less<>> unread;
    };
    Log log_;
    // Its own budget until the scan hands it the shared one; the pointer
    // stays valid when the set moves.
    std::unique_ptr<Work> own_work_;
    Work* work_;
};

}  // namespace tolvane
