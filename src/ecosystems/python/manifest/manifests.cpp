#include "ecosystems/python/manifest/manifests.h"

#include <algorithm>

#include "ecosystems/python/norm/requirement.h"
#include "fileset/fileset.h"
#include "support/path/path.h"
#include "support/text/lines.h"
#include "support/text/white_space.h"
#include "support/toml/toml.h"
#include "ecosystems/python/source.h"

namespace tolvane::python {

namespace {

bool has_script_block(std::string_view text) {
    for (std::string_view line : text::split_lines(text)) {
        if (text::trim(line) == "# /// script") return true;
    }
    return false;
}

bool is_requirement_file(std::string_view rel) {
    size_t slashes = static_cast<size_t>(std::count(rel.begin(), rel.end(), '/'));
    if (slashes == 0) return rel.starts_with("requirements") && rel.ends_with(".txt");
    return slashes == 1 && rel.starts_with("requirements/") && rel.ends_with(".txt");
}

// Development-type files by the words of their name: requirements-dev.txt,
// test_requirements.txt, docs.txt.
bool is_development_file(std::string_view path) {
    std::string name(file_name(path));
    for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    size_t i = 0;
    while (i < name.size()) {
        auto alnum = [&](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
        if (!alnum(name[i])) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < name.size() && alnum(name[i])) ++i;
        std::string_view token(name.data() + start, i - start);
        if (token == "test" || token == "tests" || token == "lint" || token == "dev" || token == "doc" ||
            token == "docs") {
            return true;
        }
    }
    return false;
}

void add(std::vector<DeclaredDep>& out, std::string_view requirement, std::string_view group, std::string_view path) {
    if (auto dep = declared(requirement, group, path)) out.push_back(std::move(*dep));
}

std::optional<toml::Value> parse_table(std::string_view text) {
    std::variant<toml::Value, std::string> parsed = toml::parse(text);
    if (auto* value = std::get_if<toml::Value>(&parsed)) return std::move(*value);
    return std::nullopt;
}

}  // namespace

ProjectFiles project_files(FileSet& file_set, std::string_view dir) {
    ProjectFiles files;
    static constexpr std::pair<std::string_view, std::string_view> kFixed[] = {
        {"pyproject.toml", "pyproject"}, {"setup.py", "setup-py"}, {"setup.cfg", "setup-cfg"}, {"Pipfile", "pipfile"}};
    for (const auto& [name, kind] : kFixed) {
        std::string path = join_path(dir, name);
        if (!file_set.contains(path)) continue;
        files.manifests.push_back({path, std::string(kind)});
        if (name == "pyproject.toml") files.pyproject = path;
    }
    for (const FileEntry& entry : file_set.under(dir)) {
        std::string_view rel = relative_to(entry.path, dir);
        if (is_requirement_file(rel)) {
            files.manifests.push_back({entry.path, "requirements"});
            files.requirement_files.push_back(entry.path);
        }
    }
    for (const FileEntry& entry : file_set.under(dir)) {
        std::string_view rel = relative_to(entry.path, dir);
        if (rel.find('/') != std::string_view::npos || !rel.ends_with(".py")) continue;
        // Read for its inline metadata: a caller's inventory is asked for it too.
        file_set.allow_script(entry.path);
        std::optional<std::string> text = read_source(file_set, entry.path).text;
        if (text && has_script_block(*text)) {
            files.manifests.push_back({entry.path, "inline-script"});
            files.inline_scripts.push_back(entry.path);
        }
    }
    std::stable_sort(files.manifests.begin(), files.manifests.end(),
                     [](const ManifestRef& a, const ManifestRef& b) { return a.path < b.path; });
    std::sort(files.requirement_files.begin(), files.requirement_files.end());
    return files;
}

void requirements_project_deps(FileSet& file_set, const std::vector<std::string>& files,
                               std::vector<DeclaredDep>& out) {
    std::set<std::string, std::less<>> visited;
    for (const std::string& file : files) requirements_deps_inner(file_set, file, 0, out, visited);
}

void requirements_deps_inner(FileSet& file_set, std::string_view path, int depth, std::vector<DeclaredDep>& out,
                             std::set<std::string, std::less<>>& visited) {
    if (depth > kMaxRequirementDepth) return;
    // A ".." above the root names nothing beyond it: it is dropped.
    std::string normalized = normalize_path(path).path;
    if (!visited.insert(normalized).second) return;
    std::optional<std::string> text = file_set.read_str(normalized);
    if (!text) return;
    std::string label = is_development_file(normalized) ? "group:" + normalized : "project";
    std::string_view directory = parent_path(normalized);

    std::string joined;
    joined.reserve(text->size());
    for (size_t i = 0; i < text->size(); ++i) {
        if ((*text)[i] == '\\' && i + 1 < text->size() && (*text)[i + 1] == '\n') {
            joined += ' ';
            ++i;
        } else {
            joined += (*text)[i];
        }
    }
    for (std::string_view raw_line : text::split_lines(joined)) {
        std::string_view line = raw_line.substr(0, raw_line.find(" #"));
        line = text::trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.size() > 2 && (line.starts_with("-r ") || line.starts_with("--requirement "))) {
            std::string_view rest = text::trim(line.substr(line.starts_with("-r ") ? 3 : 14));
            requirements_deps_inner(file_set, join_path(directory, rest), depth + 1, out, visited);
            continue;
        }
        if (line[0] == '-') {
            size_t egg = line.find("#egg=");
            if (egg == std::string_view::npos) continue;
            std::string_view name = line.substr(egg + 5);
            name = name.substr(0, name.find("#egg="));
            name = name.substr(0, name.find_first_of("& "));
            add(out, name, label, normalized);
            continue;
        }
        add(out, line, label, normalized);
    }
}

std::vector<DeclaredDep> pipfile_deps(std::string_view text, std::string_view path) {
    std::vector<DeclaredDep> out;
    std::optional<toml::Value> doc = parse_table(text);
    if (!doc) return out;
    if (const toml::Value* packages = doc->get("packages"); packages && packages->is_table()) {
        for (const std::string& key : packages->keys) add(out, key, "project", path);
    }
    if (const toml::Value* dev = doc->get("dev-packages"); dev && dev->is_table()) {
        for (const std::string& key : dev->keys) add(out, key, "dev", path);
    }
    return out;
}

InlineScript inline_script_deps(std::string_view text, std::string_view path) {
    InlineScript result;
    bool open = false;
    std::string block;
    for (std::string_view line : text::split_lines(text)) {
        std::string_view trimmed = text::trim(line);
        if (!open) {
            if (trimmed == "# /// script") open = true;
            continue;
        }
        if (trimmed == "# ///") break;
        // Leading white space removed; the rest is kept as it stands.
        std::string_view left = line;
        std::string_view stripped = text::trim(left);
        size_t lead = stripped.empty() ? left.size() : static_cast<size_t>(stripped.data() - left.data());
        left = left.substr(lead);
        if (left.empty() || left[0] != '#') return {};
        left.remove_prefix(1);
        if (!left.empty() && left[0] == ' ') left.remove_prefix(1);
        block.append(left);
        block += '\n';
    }
    if (!open) return result;
    std::optional<toml::Value> doc = parse_table(block);
    if (!doc) return {};
    if (const toml::Value* deps = doc->get("dependencies"); deps && deps->is_array()) {
        for (const toml::Value& item : deps->items) {
            if (item.is_string()) add(result.dependencies, item.text, "project", path);
        }
    }
    if (const toml::Value* requires_python = doc->get("requires-python"); requires_python && requires_python->is_string()) {
        result.requires_python = requires_python->text;
    }
    return result;
}

std::vector<std::string> setup_py_requirement_mentions(std::string_view text) {
    std::vector<std::string> names;
    for (char quote : {'"', '\''}) {
        size_t index = 0;
        size_t start = 0;
        while (true) {
            size_t next = text.find(quote, start);
            std::string_view piece = text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
            if (index % 2 == 1) {
                if (auto split = split_requirement(piece)) {
                    const std::string& n = split->name;
                    if (n == "django" || n == "fastapi" || n == "fastapi-slim" || n == "flask") names.push_back(n);
                }
            }
            if (next == std::string_view::npos) break;
            start = next + 1;
            ++index;
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace tolvane::python
