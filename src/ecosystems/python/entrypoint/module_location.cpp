/*
 * Maps a Python file to the dotted module name it is imported as and the directory its imports
 * start from, by climbing enclosing directories while each holds an __init__.py. It also lists the
 * packages directly under a directory. Both consult only which paths the FileSet holds.
 */
#include <algorithm>
#include <deque>

#include "ecosystems/python/entrypoint/paths.h"
#include "ecosystems/python/entrypoint/resolve.h"

namespace tolvane::python::entrypoint {
namespace {

// The separator goes only between parts, so an empty deque gives an empty string.
std::string joined(const std::deque<std::string_view>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(separator);
        out.append(parts[i]);
    }
    return out;
}

}  // namespace

// For "pkg/sub/app.py" where only dir/pkg/sub/__init__.py exists, the loop prepends "sub" and then
// stops at pkg, giving module "sub.app" and import root dir/pkg.
ModuleLocation module_location(const FileSet& file_set, std::string_view dir, std::string_view candidate) {
    std::string_view rest = candidate;
    if (rest.ends_with(".py")) rest.remove_suffix(3);
    std::deque<std::string_view> remaining;
    for (size_t start = 0;;) {
        size_t slash = rest.find('/', start);
        size_t length = slash == std::string_view::npos ? std::string_view::npos : slash - start;
        remaining.push_back(rest.substr(start, length));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // A package's __init__.py stands for the package itself: "pkg/__init__.py" becomes module
    // "pkg", and a bare "__init__.py" leaves nothing, giving module "".
    if (remaining.back() == "__init__") remaining.pop_back();
    std::deque<std::string_view> module;
    if (remaining.empty()) {
        module.push_back("");
    } else {
        module.push_back(remaining.back());
        remaining.pop_back();
    }
    // Each enclosing directory with an __init__.py is a package the module
    // belongs to; the first without one is where imports start.
    while (!remaining.empty() && file_set.contains(join_path(dir, joined(remaining, "/") + "/__init__.py"))) {
        module.push_front(remaining.back());
        remaining.pop_back();
    }
    ModuleLocation out;
    out.module = joined(module, ".");
    out.import_root = join_path(dir, joined(remaining, "/"));
    return out;
}

std::vector<std::string> top_level_packages(const FileSet& file_set, std::string_view base) {
    constexpr std::string_view kInit = "/__init__.py";
    // skip drops base and the slash after it; a path is kept only when its __init__.py sits
    // exactly one directory down.
    size_t skip = base.empty() ? 0 : base.size() + 1;
    std::vector<std::string> out;
    for (const FileEntry& e : file_set.under(base)) {
        std::string_view rest = std::string_view(e.path).substr(skip);
        if (!rest.ends_with(kInit)) continue;
        std::string_view name = rest.substr(0, rest.size() - kInit.size());
        if (!name.empty() && name.find('/') == std::string_view::npos) out.emplace_back(name);
    }
    // Path order is not name order ("a-b/" sorts before "a/").
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tolvane::python::entrypoint
