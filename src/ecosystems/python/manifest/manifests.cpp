/*
 * Finds a Python project's manifests other than pyproject.toml and reads dependencies from them.
 * project_files lists fixed-name files, rule-matched requirement files and top-level .py files
 * that hold a script block. RequirementsReader walks requirement files and their -r and -c
 * includes inside the repository, reads each path and mode once, and reports includes it cannot
 * read. The Pipfile, script and requirement readers add entries through a DeclaredBudget, while
 * setup_py_requirement_mentions only scans quoted text.
 */
#include "ecosystems/python/manifest/manifests.h"

#include <algorithm>

#include "diag/diagnostics.h"
#include "ecosystems/claims/claims.h"
#include "ecosystems/python/ecosystem.h"
#include "ecosystems/python/manifest/declared_budget.h"
#include "ecosystems/python/manifest/requirement_lines.h"
#include "ecosystems/python/norm/requirement.h"
#include "fileset/fileset.h"
#include "support/path/path.h"
#include "support/text/lines.h"
#include "support/text/utf8.h"
#include "support/text/white_space.h"
#include "support/toml/toml.h"
#include "ecosystems/python/source.h"

namespace tolvane::python {

namespace {

// True as soon as any line, once trimmed, equals the opening marker; a closing marker is not
// required here.
bool has_script_block(std::string_view text) {
    for (std::string_view line : text::split_lines(text)) {
        if (text::trim(line) == "# /// script") return true;
    }
    return false;
}

// The project's requirement files by the claimed rules, which also decide
// how an inventory asks for them.
bool is_requirement_file(std::string_view rel) {
    // A path counts only if a rule of manifest kind "requirements" matches it and rule_dir gives
    // an empty directory for it.
    for (const eco::FileRule& rule : kFiles)
        if (rule.manifest_kind == "requirements" && eco::rule_matches(rule, rel) && eco::rule_dir(rule, rel).empty())
            return true;
    return false;
}

// Development-type files by the words of their name: requirements-dev.txt,
// test_requirements.txt, docs.txt.
bool is_development_file(std::string_view path) {
    // Splits the lowercased name into runs of ASCII letters and digits and looks for a whole word.
    // "test_requirements.txt" matches through test, while "devtools.txt" yields only devtools and
    // does not match.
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

// The parser's error text is dropped, so callers see only an empty optional.
std::optional<toml::Value> parse_table(std::string_view text) {
    std::variant<toml::Value, std::string> parsed = toml::parse(text);
    if (auto* value = std::get_if<toml::Value>(&parsed)) return std::move(*value);
    return std::nullopt;
}

}  // namespace

// Fixed-name manifests are looked for directly in `dir`, requirement files anywhere under it, and
// script files only at its top level.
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
    // One path can be listed twice: a setup.py with a script block is both setup-py and
    // inline-script. The stable sort keeps the fixed entry first.
    std::stable_sort(files.manifests.begin(), files.manifests.end(),
                     [](const ManifestRef& a, const ManifestRef& b) { return a.path < b.path; });
    std::sort(files.requirement_files.begin(), files.requirement_files.end());
    return files;
}

namespace {

// One project's requirement files and what they include, each file read
// once (a constraint file again as requirements, since only those lines
// count), and what stopped the reading.
class RequirementsReader {
public:
    RequirementsReader(FileSet& file_set, std::vector<DeclaredDep>& out, DeclaredBudget& budget,
                       std::vector<Diagnostic>& diagnostics)
        : file_set_(file_set), out_(out), budget_(budget), diagnostics_(diagnostics) {}

    void read(const std::string& path, int depth, bool constraint);

private:
    void include(const std::string& from, std::string_view target, int depth, bool constraint);
    void stopped(const std::string& from, std::string why);

    FileSet& file_set_;
    std::vector<DeclaredDep>& out_;
    DeclaredBudget& budget_;
    std::vector<Diagnostic>& diagnostics_;
    // Keyed by path and constraint flag. A repeat of either pair is skipped, which also ends
    // include cycles.
    std::set<std::pair<std::string, bool>> visited_;
};

// Each call records an EntryOmitted diagnostic against the including file and also marks the whole
// file set incomplete.
void RequirementsReader::stopped(const std::string& from, std::string why) {
    diagnostics_.push_back(diag::make(diag::Code::EntryOmitted, {from + ": " + why + "; the result is partial"}, from));
    file_set_.mark_incomplete();
}

// pip reads an include relative to the including file, wherever it leads;
// only one inside the repository can be read here.
void RequirementsReader::include(const std::string& from, std::string_view target, int depth, bool constraint) {
    std::string what = (constraint ? "constraint file " : "requirement file ") + lossy_utf8(target);
    // A target containing "://" or starting with file: is treated as a URL and is never fetched.
    bool url = target.find("://") != std::string_view::npos || target.starts_with("file:");
    // Resolved against the including file's directory. From svc/requirements.txt, ../base.txt
    // becomes base.txt, while ../../base.txt climbs out and is refused.
    NormalPath normal = normalize_path(join_path(parent_path(from), target));
    if (url || target.starts_with('/') || normal.climbs || normal.path.empty()) {
        stopped(from, "the " + what + " lies outside the repository and is not read");
        return;
    }
    // The caller has already added one. A top-level file is read at depth 0, so with a cap of 5
    // the sixth level of a chain is refused.
    if (depth > kMaxRequirementDepth) {
        stopped(from, "the " + what + " is more than " + std::to_string(kMaxRequirementDepth) +
                          " includes deep and is not read");
        return;
    }
    if (!file_set_.contains(normal.path)) {
        stopped(from, "the " + what + " is not in the repository");
        return;
    }
    read(normal.path, depth, constraint);
}

void RequirementsReader::read(const std::string& path, int depth, bool constraint) {
    if (!visited_.insert({path, constraint}).second) return;
    std::optional<std::string> text = file_set_.read_str(path);
    if (!text) return;
    // Requirements from a development-named file go to the group "group:<path>"; all others go to
    // "project".
    std::string label = is_development_file(path) ? "group:" + path : "project";
    for (const std::string& line : requirement_lines(*text)) {
        budget_.tick();
        RequirementLine parsed = parse_requirement_line(line);
        switch (parsed.kind) {
            case RequirementLine::Kind::Requirement:
                // Requirement lines of a constraint file are skipped. Once the budget refuses an
                // entry, the rest of this file is not read, but other files still are.
                if (!constraint && !budget_.add(out_, parsed.text, label, path)) return;
                break;
            case RequirementLine::Kind::Editable: {
                // Only an egg fragment names what an editable installs.
                size_t egg = parsed.text.find("#egg=");
                if (constraint || egg == std::string::npos) break;
                // From "...#egg=pkg&subdirectory=sub" the name is "pkg": the text after the first
                // marker, cut at any second marker, then at the first & or space.
                std::string_view name = std::string_view(parsed.text).substr(egg + 5);
                name = name.substr(0, name.find("#egg="));
                name = name.substr(0, name.find_first_of("& "));
                if (!budget_.add(out_, name, label, path)) return;
                break;
            }
            case RequirementLine::Kind::Include:
                // An include is always read as requirements, even when it comes from inside a
                // constraint file.
                include(path, parsed.text, depth + 1, false);
                break;
            case RequirementLine::Kind::Constraint:
                include(path, parsed.text, depth + 1, true);
                break;
            case RequirementLine::Kind::Other:
                break;
        }
    }
}

}  // namespace

void requirements_project_deps(FileSet& file_set, const std::vector<std::string>& files,
                               std::vector<DeclaredDep>& out) {
    // Uses a budget tied to the file set's work. Include and budget diagnostics are gathered and
    // then dropped, though stopped() still marks the file set incomplete.
    DeclaredBudget budget(&file_set.work());
    std::vector<Diagnostic> diagnostics;
    requirements_project_deps(file_set, files, out, budget, diagnostics);
}

void requirements_project_deps(FileSet& file_set, const std::vector<std::string>& files,
                               std::vector<DeclaredDep>& out, DeclaredBudget& budget,
                               std::vector<Diagnostic>& diagnostics) {
    // One reader serves all files, so a file included by several top-level files is read only
    // once.
    RequirementsReader reader(file_set, out, budget, diagnostics);
    for (const std::string& file : files) reader.read(file, 0, false);
}

std::vector<DeclaredDep> pipfile_deps(std::string_view text, std::string_view path, DeclaredBudget* budget) {
    std::vector<DeclaredDep> out;
    DeclaredBudget own;
    auto add = [&](std::string_view requirement, std::string_view group) {
        (budget ? *budget : own).add(out, requirement, group, path);
    };
    std::optional<toml::Value> doc = parse_table(text);
    if (!doc) return out;
    if (const toml::Value* packages = doc->get("packages"); packages && packages->is_table()) {
        // Only the table keys are used as requirement text; their values, such as version specs,
        // are not.
        for (const std::string& key : packages->keys) add(key, "project");
    }
    if (const toml::Value* dev = doc->get("dev-packages"); dev && dev->is_table()) {
        for (const std::string& key : dev->keys) add(key, "dev");
    }
    return out;
}

InlineScript inline_script_deps(std::string_view text, std::string_view path, DeclaredBudget* budget) {
    InlineScript result;
    DeclaredBudget own;
    bool open = false;
    std::string block;
    for (std::string_view line : text::split_lines(text)) {
        std::string_view trimmed = text::trim(line);
        if (!open) {
            if (trimmed == "# /// script") open = true;
            continue;
        }
        // Without a closing marker, the block runs to the end of the text.
        if (trimmed == "# ///") break;
        // Leading white space removed; the rest is kept as it stands.
        std::string_view left = line;
        std::string_view stripped = text::trim(left);
        // The offset of the trimmed view gives the length of the leading white space. A blank line
        // consists entirely of it, which leaves an empty rest.
        size_t lead = stripped.empty() ? left.size() : static_cast<size_t>(stripped.data() - left.data());
        left = left.substr(lead);
        // Any line in the block that does not start with # after its indent, a blank line
        // included, discards the whole result.
        if (left.empty() || left[0] != '#') return {};
        left.remove_prefix(1);
        // One space after # is dropped, so "# dependencies = []" becomes "dependencies = []".
        if (!left.empty() && left[0] == ' ') left.remove_prefix(1);
        block.append(left);
        block += '\n';
    }
    if (!open) return result;
    std::optional<toml::Value> doc = parse_table(block);
    if (!doc) return {};
    if (const toml::Value* deps = doc->get("dependencies"); deps && deps->is_array()) {
        for (const toml::Value& item : deps->items) {
            if (item.is_string()) (budget ? *budget : own).add(result.dependencies, item.text, "project", path);
        }
    }
    if (const toml::Value* requires_python = doc->get("requires-python"); requires_python && requires_python->is_string()) {
        result.requires_python = requires_python->text;
    }
    return result;
}

// Splits the text on each quote kind in turn; odd-numbered pieces lie between a pair of quotes.
// For install_requires=["flask>=2", 'django'], the double-quote pass finds flask and the
// single-quote pass finds django.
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
    // Both passes can find the same name, so sorting and then removing adjacent duplicates leaves
    // each name once.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace tolvane::python
