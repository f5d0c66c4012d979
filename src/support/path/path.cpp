/*
 * Repository path helpers that split "/"-separated text and put it back together. path_components
 * is the shared splitter; path_from and normalize_path build on it, and join_components
 * reassembles their parts. relative_to, path_components and ancestor_dirs return views into the
 * caller's text, which must outlive them. is_relative_path checks a path by scanning its bytes
 * rather than by splitting it.
 */
#include "support/path/path.h"

#include <algorithm>

namespace tolvane {

std::string record_dir(std::string_view dir) { return dir.empty() ? std::string(".") : std::string(dir); }

std::string join_path(std::string_view dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    if (name.empty()) return std::string(dir);
    std::string out;
    out.reserve(dir.size() + 1 + name.size());
    out.append(dir).push_back('/');
    out.append(name);
    return out;
}

bool is_within(std::string_view path, std::string_view dir) {
    if (dir.empty() || path == dir) return true;
    // Checking the byte after the prefix keeps "ab" from counting as within "a", while "a/b" does.
    return path.size() > dir.size() && path[dir.size()] == '/' && path.starts_with(dir);
}

std::string_view relative_to(std::string_view path, std::string_view dir) {
    if (dir.empty()) return path;
    // Skips `dir` and the "/" after it: "a/b/c" relative to "a" is "b/c". A path no longer than
    // `dir` gives "".
    return path.size() > dir.size() ? path.substr(dir.size() + 1) : std::string_view();
}

std::string path_from(std::string_view path, std::string_view dir) {
    std::vector<std::string_view> to = path_components(path);
    std::vector<std::string_view> from = path_components(dir);
    size_t shared = 0;
    while (shared < to.size() && shared < from.size() && to[shared] == from[shared]) ++shared;
    // For path "a/x/y" and dir "a/b/c", one component is shared, so two ".." precede "x" and "y",
    // giving "../../x/y".
    std::vector<std::string_view> parts(from.size() - shared, "..");
    parts.insert(parts.end(), to.begin() + static_cast<std::ptrdiff_t>(shared), to.end());
    return join_components(parts);
}

namespace {

// Calls `visit` with every "/"-separated part, empty ones included, until it
// returns false; tells whether every call returned true.
template <class Visit>
bool each_part(std::string_view path, Visit visit) {
    // "a//b" visits "a", "" and "b"; an empty path visits one empty part.
    size_t start = 0;
    while (true) {
        size_t end = path.find('/', start);
        if (!visit(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)))
            return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    each_part(path, [&](std::string_view part) {
        if (!part.empty() && part != ".") out.push_back(part);
        return true;
    });
    return out;
}

std::string join_components(std::span<const std::string_view> parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.push_back('/');
        out.append(parts[i]);
    }
    return out;
}

NormalPath normalize_path(std::string_view path) {
    NormalPath out;
    std::vector<std::string_view> kept;
    // "../a/./b/../c" splits into "..", "a", "b", "..", "c". The first ".." has nothing to take
    // back and sets climbs, and the result is "a/c".
    for (std::string_view part : path_components(path)) {
        if (part != "..")
            kept.push_back(part);
        else if (!kept.empty())
            kept.pop_back();
        else
            out.climbs = true;
    }
    out.path = join_components(kept);
    return out;
}

std::vector<std::string_view> ancestor_dirs(std::string_view dir) {
    std::vector<std::string_view> out;
    // "a/b" yields "a/b", "a" and then ""; an empty dir yields only "".
    for (; !dir.empty(); dir = parent_path(dir)) out.push_back(dir);
    out.push_back(std::string_view());
    return out;
}

// Every inventory path of a call comes through here: a few scans of the
// bytes for what is refused anywhere, then a look at each dot that begins
// a component.
bool is_relative_path(std::string_view path, PathForm form) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
    // The pattern form skips these checks, so a pattern may hold empty components or a NUL.
    if (form == PathForm::Inventory &&
        (path.find('\0') != std::string_view::npos || path.back() == '/' || path.find("//") != std::string_view::npos))
        return false;
    // Only dots that begin a component matter: ".git" and "..x" pass, but in "a/../b" the dots at
    // 2 and 3 end at "/", so the path is refused.
    for (size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.', dot + 1)) {
        if (dot != 0 && path[dot - 1] != '/') continue;
        size_t end = dot + 1;
        if (end < path.size() && path[end] == '.') ++end;
        if (end == path.size() || path[end] == '/') return false;
    }
    return true;
}

}  // namespace tolvane
