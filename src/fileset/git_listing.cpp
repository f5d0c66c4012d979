/*
 * Turns a NUL-separated tree listing into inventory entries and parallel blob records. Records
 * that are not blobs are skipped. Malformed, repeated, or uncheckoutable records are dropped and
 * clear the complete flag. path_order builds an index permutation sorted by path. find_listed
 * binary-searches through that permutation, so it needs the order built from the same listing.
 * listed_discovery_reads uses that lookup to pick the entries discovery would read, leaving out
 * files under always-excluded directories.
 */
#include "fileset/git_listing.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "fileset/exclusions.h"
#include "support/path/path.h"
#include "support/text/utf8.h"

namespace tolvane {

namespace {

// One record: "<mode> <type> <object id>[ <size, padded>]\t<path>". The
// path runs to the NUL that ends the record, tabs and all.
struct Record {
    std::string_view mode, type, oid, size, path;
};

// The empty string fails, so a missing field is rejected.
bool all_of(std::string_view s, bool (*ok)(char)) {
    if (s.empty()) return false;
    for (char c : s)
        if (!ok(c)) return false;
    return true;
}

bool octal(char c) { return c >= '0' && c <= '7'; }
bool lower_letter(char c) { return c >= 'a' && c <= 'z'; }
// A table: every listed record's object id passes through here.
bool hex(char c) {
    // Built at compile time. It accepts lowercase hex digits only.
    static constexpr auto table = [] {
        std::array<bool, 256> t{};
        for (char d : std::string_view("0123456789abcdef")) t[static_cast<unsigned char>(d)] = true;
        return t;
    }();
    return table[static_cast<unsigned char>(c)];
}
bool digit(char c) { return c >= '0' && c <= '9'; }

std::optional<Record> read_record(std::string_view text) {
    size_t tab = text.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    Record r;
    // The path is everything after the first tab, including any further tabs. The head fields hold
    // no tabs.
    r.path = text.substr(tab + 1);
    std::string_view head = text.substr(0, tab);
    auto field = [&head]() {
        size_t space = head.find(' ');
        std::string_view f = head.substr(0, space);
        head = space == std::string_view::npos ? std::string_view() : head.substr(space + 1);
        while (!head.empty() && head.front() == ' ') head.remove_prefix(1);  // the size is padded
        return f;
    };
    r.mode = field();
    r.type = field();
    r.oid = field();
    // The size is whatever remains after the object id: it may be empty, and it is not validated
    // here.
    r.size = head;
    if (!all_of(r.mode, octal) || !all_of(r.type, lower_letter) || !all_of(r.oid, hex) ||
        r.oid.size() > ListedBlob::kMaxId)
        return std::nullopt;
    return r;
}

std::optional<uint64_t> size_of(std::string_view text) {
    // The cap of 19 digits keeps the value below 10^19, which is under the uint64_t maximum of
    // about 1.8·10^19, so the loop cannot overflow.
    if (!all_of(text, digit) || text.size() > 19) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) v = v * 10 + static_cast<uint64_t>(c - '0');
    return v;
}

// A path the analysis can take and a checkout would write.
bool takeable(std::string_view path) {
    if (!is_valid_utf8(path) || !is_relative_path(path)) return false;
    for (size_t start = 0;;) {
        size_t slash = path.find('/', start);
        // When slash is npos, the substring runs to the end, so the last component is checked too.
        if (is_git_dir_alias(path.substr(start, slash - start))) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Calls `visit(record)` for each record that reads as one; false when one does not.
template <class Visit>
bool each_record(std::string_view listing, Work& work, Visit visit) {
    bool all_read = true;
    while (!listing.empty()) {
        work.tick();
        // A final record without a trailing NUL is still read. An empty record between two NULs
        // has no tab, so it counts as unread.
        size_t nul = listing.find('\0');
        std::string_view text = listing.substr(0, nul);
        listing = nul == std::string_view::npos ? std::string_view() : listing.substr(nul + 1);
        if (std::optional<Record> r = read_record(text)) {
            visit(*r);
        } else {
            all_read = false;
        }
    }
    return all_read;
}

}  // namespace

GitListing parse_git_listing(std::string_view listing, Work& work) {
    GitListing out;
    // No record is shorter than a mode, a type, a SHA-1 and a one-byte path.
    size_t records = listing.size() / 56 + 1;
    out.files.reserve(records);
    out.blobs.reserve(records);
    // git lists a tree in byte-wise path order, where a repeat is the path
    // just before; only a crafted, unsorted tree needs the set.
    std::vector<std::string_view> kept;  // into `listing`, which outlives them
    bool ascending = true;
    std::unordered_set<std::string_view> seen;
    bool all_read = each_record(listing, work, [&](const Record& r) {
        if (r.type != "blob") return;
        // The first path that is not strictly greater ends the ascending mode. Every path kept so
        // far is then loaded into seen, so the repeat "a", "b", "b" is caught at the third record.
        if (ascending && !kept.empty() && r.path <= kept.back()) {
            ascending = false;
            seen.insert(kept.begin(), kept.end());
        }
        bool repeated = ascending ? false : !seen.insert(r.path).second;
        // A dropped record adds nothing to files or blobs, so the two vectors stay index-aligned.
        if (repeated || !takeable(r.path)) {
            out.complete = false;
            return;
        }
        kept.push_back(r.path);
        std::optional<uint64_t> size = size_of(r.size);
        // A size that is absent or not a number becomes 0 here. Mode 120000 is git's symlink mode.
        out.files.push_back({std::string(r.path), size.value_or(0), r.mode == "120000"});
        ListedBlob& blob = out.blobs.emplace_back();
        std::copy(r.oid.begin(), r.oid.end(), blob.id.begin());
        blob.id_size = static_cast<uint8_t>(r.oid.size());
        blob.size = size;
        // missing is set only when size text is present but does not read as a number. An absent
        // size is not counted as missing.
        blob.missing = !size && !r.size.empty();
    });
    out.complete = out.complete && all_read;
    return out;
}

std::vector<uint32_t> path_order(const GitListing& listing, Work& work) {
    const std::vector<InventoryEntry>& files = listing.files;
    std::vector<uint32_t> order(files.size());
    bool ascending = true;
    for (uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
        if (i > 0 && ascending) ascending = files[i - 1].path < files[i].path;
    }
    // An already strictly ascending listing keeps the identity order and skips the sort. Each
    // comparison in the sort charges the budget.
    if (!ascending)
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            work.tick();
            return files[a].path < files[b].path;
        });
    return order;
}

std::optional<uint32_t> find_listed(const GitListing& listing, const std::vector<uint32_t>& order,
                                    std::string_view path) {
    auto it = std::lower_bound(order.begin(), order.end(), path, [&](uint32_t i, std::string_view p) {
        return std::string_view(listing.files[i].path) < p;
    });
    if (it == order.end() || listing.files[*it].path != path) return std::nullopt;
    // The result is an index into listing.files, not a position in order.
    return *it;
}

std::vector<uint32_t> listed_discovery_reads(const GitListing& listing, const std::vector<uint32_t>& order,
                                             Work& work) {
    std::vector<uint32_t> out;
    auto listed = [&](std::string_view path) { return find_listed(listing, order, path).has_value(); };
    for (uint32_t i = 0; i < listing.files.size(); ++i) {
        work.tick();
        const InventoryEntry& f = listing.files[i];
        if (f.is_symlink) continue;
        std::optional<RequestKind> kind = claimed_request_kind(f.path);
        // Only tiers more urgent than application configuration count as claimed: ignore rules,
        // manifests, and runtime metadata.
        bool claimed = kind && kind->priority < kApplicationConfiguration.priority;
        if (!claimed && !worth_reading_ahead(f.path, listed)) continue;
        bool left_out = false;
        // Each ancestor directory is checked by its own name. Only exclusions marked always count
        // here, because rules that depend on marker files are not checked. For example,
        // "v/.hg/x/requirements.txt" is left out because of ".hg".
        for (std::string_view dir = parent_path(f.path); !dir.empty() && !left_out; dir = parent_path(dir))
            if (const DirExclusion* e = dir_exclusion(file_name(dir)); e && e->always) left_out = true;
        // The chosen indices come in listing order, not path order.
        if (!left_out) out.push_back(i);
    }
    return out;
}

}  // namespace tolvane
