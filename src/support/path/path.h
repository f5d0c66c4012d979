// Repository paths: "/"-separated and relative to the scanned directory,
// which is itself "". Paths are taken apart and put together only here.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Inline: an inventory pass calls these once or more per file.

// The file name: the text after the last "/", or the whole path.
inline std::string_view file_name(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The directory holding `path`: the text before the last "/", "" at the top.
inline std::string_view parent_path(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Number of "/" in a path: its depth.
inline size_t slash_count(std::string_view path) {
    size_t n = 0;
    for (char c : path) n += c == '/';
    return n;
}

// The directory as records and messages show it: the root is ".". Only
// code that builds a record or a message calls this.
std::string record_dir(std::string_view dir);

// `name` inside `dir`. An empty `dir` is the root and an empty `name` adds
// nothing, so neither leaves a stray "/".
std::string join_path(std::string_view dir, std::string_view name);

// Whether `path` is `dir` or lies below it; every path lies below the root.
bool is_within(std::string_view path, std::string_view dir);

// `path`, which is within `dir`, relative to it: "" for `dir` itself.
std::string_view relative_to(std::string_view path, std::string_view dir);

// `path` as seen from `dir`, both normal inventory paths: ".." for each
// directory of `dir` that `path` does not share, then the rest of `path`;
// "" for `dir` itself.
std::string path_from(std::string_view path, std::string_view dir);

// The parts between the "/"s, without the empty and "." ones; ".." stays.
std::vector<std::string_view> path_components(std::string_view path);

// Components put back together with "/".
std::string join_components(std::span<const std::string_view> parts);

// The lexical normal form: components, each ".." taking back the one kept
// before it. A ".." with nothing before it is dropped and `climbs` set.
struct NormalPath {
    std::string path;
    bool climbs = false;
};
NormalPath normalize_path(std::string_view path);

// `dir` and each directory above it, nearest first, ending with the root "".
std::vector<std::string_view> ancestor_dirs(std::string_view dir);

// Whether `path` stays beneath the directory it is relative to: not empty,
// no leading "/", no backslash, no "." or ".." component. An inventory path
// must also be in normal form, without empty components (a doubled or
// trailing "/") or a NUL, which would end it for the system; a pattern may
// have them.
enum class PathForm { Inventory, Pattern };
bool is_relative_path(std::string_view path, PathForm form = PathForm::Inventory);

}  // namespace tolvane
