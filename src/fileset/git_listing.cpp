#include "fileset/git_listing.h"

#include <unordered_map>
#include <unordered_set>

#include "fileset/exclusions.h"
#include "support/path/path.h"
#include "support/text/utf8.h"

namespace tolvane {

namespace {

// One record: "<mode> <type> <object id> <size, padded>\t<path>". The path
// runs to the NUL that ends the record, tabs and all.
struct Record {
    std::string_view mode, type, oid, size, path;
};

bool all_of(std::string_view s, bool (*ok)(char)) {
    if (s.empty()) return false;
    for (char c : s)
        if (!ok(c)) return false;
    return true;
}

bool octal(char c) { return c >= '0' && c <= '7'; }
bool lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

std::optional<Record> read_record(std::string_view text) {
    size_t tab = text.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    Record r;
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
    r.size = head;
    if (!all_of(r.mode, octal) || !all_of(r.type, lower_letter) || !all_of(r.oid, hex) || r.size.empty())
        return std::nullopt;
    return r;
}

std::optional<uint64_t> size_of(std::string_view text) {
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
    // git lists a tree in byte-wise path order, where a repeat is the path
    // just before; only a crafted, unsorted tree needs the set.
    std::vector<std::string_view> kept;  // into `listing`, which outlives them
    bool ascending = true;
    std::unordered_set<std::string_view> seen;
    bool all_read = each_record(listing, work, [&](const Record& r) {
        if (r.type != "blob") return;
        if (ascending && !kept.empty() && r.path <= kept.back()) {
            ascending = false;
            seen.insert(kept.begin(), kept.end());
        }
        bool repeated = ascending ? false : !seen.insert(r.path).second;
        if (repeated || !takeable(r.path)) {
            out.complete = false;
            return;
        }
        kept.push_back(r.path);
        out.files.push_back({std::string(r.path), size_of(r.size).value_or(0), r.mode == "120000"});
    });
    out.complete = out.complete && all_read;
    return out;
}

std::vector<std::optional<ListedBlob>> find_listed_blobs(std::string_view listing,
                                                         const std::vector<std::string>& paths, Work& work) {
    std::vector<std::optional<ListedBlob>> out(paths.size());
    std::unordered_map<std::string_view, std::vector<size_t>> wanted;
    for (size_t i = 0; i < paths.size(); ++i) wanted[paths[i]].push_back(i);
    each_record(listing, work, [&](const Record& r) {
        if (r.type != "blob") return;
        auto it = wanted.find(r.path);
        if (it == wanted.end()) return;
        for (size_t i : it->second) out[i] = ListedBlob{std::string(r.oid), size_of(r.size)};
        wanted.erase(it);  // a repeated path keeps its first record
    });
    return out;
}

std::vector<std::pair<std::string, ListedBlob>> listed_discovery_reads(std::string_view listing, Work& work) {
    std::vector<std::pair<std::string, ListedBlob>> out;
    std::unordered_set<std::string_view> seen;
    each_record(listing, work, [&](const Record& r) {
        if (r.type != "blob" || r.mode == "120000") return;
        if (request_kind(r.path).priority >= kApplicationConfiguration.priority) return;
        for (std::string_view dir = parent_path(r.path); !dir.empty(); dir = parent_path(dir))
            if (const DirExclusion* e = dir_exclusion(file_name(dir)); e && e->always) return;
        if (!takeable(r.path) || !seen.insert(r.path).second) return;
        out.emplace_back(std::string(r.path), ListedBlob{std::string(r.oid), size_of(r.size)});
    });
    return out;
}

}  // namespace tolvane
