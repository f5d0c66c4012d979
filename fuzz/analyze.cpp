// A caller inventory with contents, through validation, every discovery
// stage and the JSON writer. The input is text:
//
//   # nopy nonode (no<ecosystem>) partial max_files=N max_depth=N max_bytes=N pattern=GLOB
//   == path [link] [withheld] [missing] [size=N]
//   content up to the next "== " line
//
// The options line is optional. A file is supplied with its content unless
// marked missing (listed, content still to come) or withheld (no bytes).
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common.h"
#include "diag/diagnostics.h"
#include "ecosystems/ecosystem.h"
#include "fileset/virtual_files.h"
#include "model/json_writer.h"
#include "scan/driver.h"
#include "support/json/json.h"

using namespace tolvane;

namespace {

// One fuzz case decoded from the text: the scan options from the '#' line and the caller's
// inventory from the "== " blocks.
struct Input {
    // Starts with every ecosystem; each recognised "no…" word removes one.
    eco::EcosystemSet ecosystems = eco::EcosystemSet::all();
    bool complete = true;
    std::optional<uint64_t> max_files, max_depth;
    // Read cap for the file set; a max_bytes=0 in the options becomes 1 (see decode).
    uint64_t max_bytes = kDiskReadCap;
    std::vector<std::string> patterns;
    std::vector<InventoryEntry> files;
    // Keyed by path: a value means supplied content, nullopt means withheld, and a missing key
    // means listed but not yet supplied.
    std::map<std::string, std::optional<std::string>> contents;
};

// The word must start with key; from_chars then reads the leading digits that follow. An empty or
// non-digit rest, or a number too large for uint64_t, gives nullopt, so "max_files=" and
// "max_files=x" are ignored.
std::optional<uint64_t> number(std::string_view word, std::string_view key) {
    if (word.substr(0, key.size()) != key) return std::nullopt;
    uint64_t v = 0;
    auto digits = word.substr(key.size());
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc()) return std::nullopt;
    return v;
}

// Splits on single spaces only. Runs of spaces yield no empty words, so "a  b" gives {"a","b"};
// tabs stay inside words.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        size_t j = line.find(' ', i);
        if (j == std::string_view::npos) j = line.size();
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

Input decode(std::string_view text) {
    Input in;
    auto all = fuzzing::lines(text);
    size_t i = 0;
    // Only a first line that begins with '#' holds options; any other first line is read as
    // inventory.
    if (!all.empty() && !all[0].empty() && all[0][0] == '#') {
        for (std::string_view w : words(all[0].substr(1))) {
            if (w == "partial") in.complete = false;
            else if (auto e = w.starts_with("no") ? eco::find(w == "nopy" ? "python" : w.substr(2)) : std::nullopt)
                in.ecosystems.remove(*e);
            else if (auto v = number(w, "max_files=")) in.max_files = v;
            else if (auto v = number(w, "max_depth=")) in.max_depth = v;
            else if (auto v = number(w, "max_bytes=")) in.max_bytes = *v ? *v : 1;
            else if (w.substr(0, 8) == "pattern=") in.patterns.push_back(lossy_utf8(w.substr(8)));
        }
        // Skips the options line so it is not scanned as inventory.
        i = 1;
    }
    while (i < all.size()) {
        // Lines before the first "== " header belong to no file and are skipped.
        if (all[i].substr(0, 3) != "== ") {
            ++i;
            continue;
        }
        auto header = words(all[i].substr(3));
        std::string content;
        size_t j = i + 1;
        // Body lines are joined with '\n' after each one except the last line of the whole input.
        // So in "== a\nx\n== b" the content of a is "x\n", and a body that ends the input keeps no
        // newline of its own.
        for (; j < all.size() && all[j].substr(0, 3) != "== "; ++j) {
            content.append(all[j]);
            if (j + 1 < all.size()) content.push_back('\n');
        }
        i = j;
        // A bare "== " header with no path drops its body.
        if (header.empty()) continue;
        // Paths come from Python str objects: always valid UTF-8.
        InventoryEntry entry{lossy_utf8(header[0]), content.size(), false};
        // The file's size defaults to its content length unless size=N overrides it, so declared
        // and actual sizes can disagree.
        bool missing = false, withheld = false;
        for (size_t k = 1; k < header.size(); ++k) {
            if (header[k] == "link") entry.is_symlink = true;
            else if (header[k] == "missing") missing = true;
            else if (header[k] == "withheld") withheld = true;
            else if (auto v = number(header[k], "size=")) entry.size = *v;
        }
        // Withheld takes precedence over missing. A repeated path adds a second inventory entry,
        // while the map keeps only the last content.
        if (withheld)
            in.contents[entry.path] = std::nullopt;
        else if (!missing)
            in.contents[entry.path] = std::move(content);
        in.files.push_back(std::move(entry));
    }
    return in;
}

// Converts the map to the file set's own contents type, then builds the file set. virtual_files
// returns either a FileSet or a rejection message.
std::optional<ScanResult> run(const Input& in) {
    FileSet::Contents contents(in.contents.begin(), in.contents.end());
    auto built = virtual_files(in.files, std::move(contents), in.patterns, in.max_files, in.max_bytes, in.max_depth);
    auto* fs = std::get_if<FileSet>(&built);
    if (!fs) {
        // A rejected inventory is a valid outcome only if the rejection comes with a reason.
        fuzzing::check(!std::get<std::string>(built).empty(), "a rejection says why");
        return std::nullopt;
    }
    return scan::analyze(*fs, in.complete, in.ecosystems);
}

}  // namespace

// Aborts through fuzzing::check when a result breaks one of the checks below. The return value is
// always 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in = decode(std::string_view(reinterpret_cast<const char*>(data), size));
    std::optional<ScanResult> result = run(in);
    if (!result) return 0;
    const ScanResult& r = *result;
    // The "needs_files" status and a non-empty request list must appear together.
    fuzzing::check((r.status == "needs_files") == !r.file_requests.empty(), "status follows the requests");
    for (const auto& req : r.file_requests)
        fuzzing::check(req.priority == r.file_requests[0].priority, "one tier of requests at a time");
    // sort_and_dedup is run on a copy; a shrink would mean the result held duplicate diagnostics.
    std::vector<Diagnostic> again = r.diagnostics;
    diag::sort_and_dedup(again);
    fuzzing::check(again.size() == r.diagnostics.size(), "diagnostics come sorted and distinct");
    std::string text = to_json(r);
    fuzzing::check(json::parse(text).value.has_value(), "the result is a JSON document");
    // Runs again on the unchanged Input and compares the serialised JSON of the two results.
    std::optional<ScanResult> second = run(in);
    fuzzing::check(second && to_json(*second) == text, "the same inventory gives the same result");

    // The caller's next turn: supply what was asked for, as empty files.
    if (!r.file_requests.empty()) {
        // Overwrites any withheld or earlier content for each requested path with an empty string.
        for (const auto& req : r.file_requests) in.contents[req.path] = std::string();
        // Sets the declared size to 0 wherever the content is now empty, so sizes agree with what
        // is supplied.
        for (auto& f : in.files)
            if (in.contents.count(f.path) && in.contents[f.path] && in.contents[f.path]->empty()) f.size = 0;
        // The second turn's result is discarded; only a crash or a broken check inside it counts.
        run(in);
    }
    return 0;
}
