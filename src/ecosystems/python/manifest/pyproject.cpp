/*
 * Parses pyproject.toml text into a typed PyProject record and flattens that record into declared
 * dependencies. parse_pyproject runs the TOML parser, then reads project, dependency-groups, tool
 * and build-system through one Schema, which keeps only the first type mismatch, named by its
 * quoted key path; any mismatch replaces the whole record with that message. pyproject_deps walks
 * the record in a fixed order and offers every requirement text or Poetry key to a DeclaredBudget,
 * whose add may refuse it. load_pyproject ties both ends to a FileSet and turns unreadable content
 * or a parse error into a diagnostic.
 */
#include "ecosystems/python/manifest/pyproject.h"

#include <algorithm>
#include <set>

#include "diag/diagnostics.h"
#include "ecosystems/python/manifest/declared_budget.h"
#include "ecosystems/python/norm/requirement.h"
#include "fileset/fileset.h"

namespace tolvane::python {

namespace {

using toml::Kind;
using toml::Value;

// Phrase for the "found" half of a type fault; "a value" covers a kind outside the listed cases.
std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::String: return "a string";
        case Kind::Integer: return "an integer";
        case Kind::Float: return "a float";
        case Kind::Boolean: return "a boolean";
        case Kind::Datetime: return "a date or time";
        case Kind::Array: return "an array";
        case Kind::Table: return "a table";
    }
    return "a value";
}

// Only ASCII letters, digits, '-' and '_' may appear unquoted; an empty key is not bare, so it is
// written as a pair of quotes.
bool is_bare(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Key paths are written as TOML would spell them, so a key holding a dot
// cannot be mistaken for two.
std::string key_path(std::initializer_list<std::string_view> keys) {
    // Example: {"project", "optional-dependencies", "a.b"} gives
    // project.optional-dependencies."a.b"; a quote or backslash inside a quoted key gets a
    // backslash before it.
    std::string out;
    for (std::string_view key : keys) {
        if (!out.empty()) out += '.';
        if (is_bare(key)) {
            out += key;
            continue;
        }
        out += '"';
        for (char c : key) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out;
}

// Collects the first type fault; later checks are skipped once one is found.
class Schema {
public:
    // Set by the first fault and never overwritten; once set, every reader below returns nothing,
    // so later fields stay unset.
    std::optional<std::string> error;

    // Example message: "project.name: expected a string, found an integer".
    void fault(const std::string& path, std::string_view expected, const Value& found) {
        if (!error) error = path + ": expected " + std::string(expected) + ", found " + std::string(kind_name(found.kind));
    }

    // An absent key returns nothing without a fault, so optional fields simply stay unset.
    std::optional<std::string> text(const Value* v, const std::string& path) {
        if (!v || error) return std::nullopt;
        if (!v->is_string()) {
            fault(path, "a string", *v);
            return std::nullopt;
        }
        return v->text;
    }

    // The first non-string element faults with its index, e.g. "project.dependencies[2]", and the
    // whole list is dropped rather than kept partly.
    std::optional<std::vector<std::string>> texts(const Value* v, const std::string& path) {
        if (!v || error) return std::nullopt;
        if (!v->is_array()) {
            fault(path, "an array of strings", *v);
            return std::nullopt;
        }
        std::vector<std::string> out;
        out.reserve(v->items.size());
        for (size_t i = 0; i < v->items.size(); ++i) {
            if (!v->items[i].is_string()) {
                fault(path + "[" + std::to_string(i) + "]", "a string", v->items[i]);
                return std::nullopt;
            }
            out.push_back(v->items[i].text);
        }
        return out;
    }

    // A table to read further; nothing when absent or of the wrong type.
    const Value* table(const Value* v, const std::string& path) {
        // Returns the same pointer, so callers can read further keys from it.
        if (!v || error) return nullptr;
        if (!v->is_table()) {
            fault(path, "a table", *v);
            return nullptr;
        }
        return v;
    }
};

// Absent keys stay unset; a wrong type stops every later Schema read in this record.
ProjectTable read_project(const Value& t, Schema& s) {
    ProjectTable p;
    p.name = s.text(t.get("name"), key_path({"project", "name"}));
    p.dependencies = s.texts(t.get("dependencies"), key_path({"project", "dependencies"}));
    if (const Value* extras = s.table(t.get("optional-dependencies"), key_path({"project", "optional-dependencies"}))) {
        std::vector<std::pair<std::string, std::vector<std::string>>> out;
        // Stops at the first faulty extra; extras are kept in the table's key order.
        for (size_t i = 0; i < extras->keys.size() && !s.error; ++i) {
            auto list = s.texts(&extras->items[i], key_path({"project", "optional-dependencies", extras->keys[i]}));
            if (list) out.emplace_back(extras->keys[i], std::move(*list));
        }
        p.optional_dependencies = std::move(out);
    }
    p.requires_python = s.text(t.get("requires-python"), key_path({"project", "requires-python"}));
    // Only read for where launch code may live: an odd entry is passed over.
    if (const Value* scripts = t.get("scripts"); scripts && scripts->is_table()) {
        // Unlike the fields above, a non-string script value is skipped without a fault.
        for (size_t i = 0; i < scripts->keys.size(); ++i)
            if (scripts->items[i].is_string()) p.scripts.emplace_back(scripts->keys[i], scripts->items[i].text);
    }
    return p;
}

// sources must be a table and is copied whole; default-groups is copied with no type check at all.
UvTable read_uv(const Value& t, Schema& s) {
    UvTable uv;
    if (const Value* ws = s.table(t.get("workspace"), key_path({"tool", "uv", "workspace"}))) {
        UvWorkspace w;
        w.members = s.texts(ws->get("members"), key_path({"tool", "uv", "workspace", "members"}));
        w.exclude = s.texts(ws->get("exclude"), key_path({"tool", "uv", "workspace", "exclude"}));
        uv.workspace = std::move(w);
    }
    uv.dev_dependencies = s.texts(t.get("dev-dependencies"), key_path({"tool", "uv", "dev-dependencies"}));
    if (const Value* sources = s.table(t.get("sources"), key_path({"tool", "uv", "sources"}))) uv.sources = *sources;
    if (const Value* groups = t.get("default-groups")) uv.default_groups = *groups;
    return uv;
}

// poetry must be a table and is kept as raw TOML; pdm is kept whatever its kind, and
// pyproject_deps checks that it is a table before reading it.
ToolTable read_tool(const Value& t, Schema& s) {
    ToolTable tool;
    if (const Value* uv = s.table(t.get("uv"), key_path({"tool", "uv"}))) tool.uv = read_uv(*uv, s);
    if (const Value* poetry = s.table(t.get("poetry"), key_path({"tool", "poetry"}))) tool.poetry = *poetry;
    if (const Value* pdm = t.get("pdm")) tool.pdm = *pdm;
    if (const Value* fastapi = s.table(t.get("fastapi"), key_path({"tool", "fastapi"}))) {
        FastapiTable f;
        f.entrypoint = s.text(fastapi->get("entrypoint"), key_path({"tool", "fastapi", "entrypoint"}));
        tool.fastapi = std::move(f);
    }
    return tool;
}

// A group taken from the stack: some tens of nanoseconds.
constexpr uint64_t kIncludeSteps = 64;

// Each top-level group with everything it includes, each group once per
// top. Includes are resolved to groups once, and every group taken costs
// steps of the budget: a web of includes that names no requirement is
// bounded by time, the rest by the budget's caps.
void add_dependency_groups(const Value& groups, std::string_view path, std::vector<DeclaredDep>& out,
                           DeclaredBudget& budget) {
    // With no Work, nothing is ticked or charged, and only budget.add refusing ends the walk.
    Work* work = budget.work();
    size_t count = groups.keys.size();
    // includes[g] lists the indices of the groups that group g names through {include-group =
    // "..."} items.
    std::vector<std::vector<uint32_t>> includes(count);
    for (size_t g = 0; g < count; ++g) {
        if (!groups.items[g].is_array()) continue;
        for (const Value& item : groups.items[g].items) {
            if (work) work->tick();
            const Value* include = item.is_table() ? item.get("include-group") : nullptr;
            if (!include || !include->is_string()) continue;
            // The binary search needs groups.keys in ascending order; an include naming no
            // existing group is dropped without notice.
            auto it = std::lower_bound(groups.keys.begin(), groups.keys.end(), include->text);
            if (it != groups.keys.end() && *it == include->text)
                includes[g].push_back(static_cast<uint32_t>(it - groups.keys.begin()));
        }
    }
    // An explicit stack, and the top that last saw each group: includes may
    // form cycles.
    std::vector<uint32_t> seen_by(count, UINT32_MAX);
    // seen_by stamps each group with the top being expanded, so a group is taken once per top yet
    // still appears under every top that reaches it. Example: if a includes b and b includes a,
    // then from top a, a is stamped, b is pushed and stamped, a is pushed again and skipped.
    std::vector<uint32_t> stack;
    for (uint32_t top = 0; top < count; ++top) {
        std::string label = "group:" + groups.keys[top];
        stack.assign(1, top);
        while (!stack.empty()) {
            // Every pop is charged, including a group already seen, so a cycle still uses up the
            // budget; on refusal the fault is blamed and the walk ends, keeping what was added.
            if (work && !work->charge(kIncludeSteps)) {
                work->blame(path, "the dependency groups of " + std::string(path));
                return;
            }
            uint32_t g = stack.back();
            stack.pop_back();
            if (seen_by[g] == top) continue;
            seen_by[g] = top;
            const Value& group = groups.items[g];
            if (!group.is_array()) continue;
            // Requirements are labelled with the top group, not the group that lists them; a
            // refusal from budget.add ends the whole expansion.
            for (const Value& item : group.items)
                if (item.is_string() && !budget.add(out, item.text, label, path)) return;
            stack.insert(stack.end(), includes[g].begin(), includes[g].end());
        }
    }
}

// Poetry lists package names as keys; their values are not read.
void add_poetry_keys(const Value* table, std::string_view group, std::string_view path, std::vector<DeclaredDep>& out,
                     DeclaredBudget& budget) {
    // A missing section or one that is not a table adds nothing.
    if (!table || !table->is_table()) return;
    for (const std::string& key : table->keys) {
        // The interpreter constraint is skipped; because of normalisation, "Python" and "python_"
        // are skipped too.
        if (normalize_name(key) == "python") continue;
        if (!budget.add(out, key, group, path)) return;
    }
}

}  // namespace

// A syntax error is returned as the parser's text; dependency-groups is only checked to be a table
// and is kept raw.
std::variant<PyProject, std::string> parse_pyproject(std::string_view text) {
    std::variant<Value, std::string> parsed = toml::parse(text);
    if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
    const Value& root = std::get<Value>(parsed);
    Schema s;
    PyProject p;
    if (const Value* project = s.table(root.get("project"), "project")) p.project = read_project(*project, s);
    if (const Value* groups = s.table(root.get("dependency-groups"), "dependency-groups")) p.dependency_groups = *groups;
    if (const Value* tool = s.table(root.get("tool"), "tool")) p.tool = read_tool(*tool, s);
    if (const Value* build = s.table(root.get("build-system"), "build-system")) {
        BuildSystem b;
        b.build_backend = s.text(build->get("build-backend"), key_path({"build-system", "build-backend"}));
        p.build_system = std::move(b);
    }
    // A single type fault in any section discards the whole record.
    if (s.error) return std::move(*s.error);
    return p;
}

std::vector<DeclaredDep> pyproject_deps(const PyProject& pyproject, std::string_view path) {
    // Each call of this overload starts from a fresh default budget.
    DeclaredBudget budget;
    return pyproject_deps(pyproject, path, budget);
}

std::vector<DeclaredDep> pyproject_deps(const PyProject& pyproject, std::string_view path, DeclaredBudget& budget) {
    std::vector<DeclaredDep> out;
    // The lambda ignores add's result, so entries after a refusal are still offered, whereas group
    // expansion and Poetry keys stop at the first refusal.
    auto add = [&](std::string_view requirement, std::string_view group) { budget.add(out, requirement, group, path); };
    if (pyproject.project) {
        if (pyproject.project->dependencies) {
            for (const std::string& r : *pyproject.project->dependencies) add(r, "project");
        }
        if (pyproject.project->optional_dependencies) {
            for (const auto& [extra, list] : *pyproject.project->optional_dependencies) {
                // Example label: an extra named test gives "optional:test".
                for (const std::string& r : list) add(r, "optional:" + extra);
            }
        }
    }
    // Labels here are "group:<name>" of the top group.
    if (pyproject.dependency_groups) add_dependency_groups(*pyproject.dependency_groups, path, out, budget);
    if (pyproject.tool && pyproject.tool->uv && pyproject.tool->uv->dev_dependencies) {
        for (const std::string& r : *pyproject.tool->uv->dev_dependencies) add(r, "dev");
    }
    if (pyproject.tool && pyproject.tool->poetry) {
        const Value& poetry = *pyproject.tool->poetry;
        add_poetry_keys(poetry.get("dependencies"), "poetry:main", path, out, budget);
        add_poetry_keys(poetry.get("dev-dependencies"), "poetry:dev", path, out, budget);
        // Each Poetry group is labelled "poetry:group:<name>"; a group whose value is not a table
        // is skipped.
        if (const Value* groups = poetry.get("group"); groups && groups->is_table()) {
            for (size_t i = 0; i < groups->keys.size(); ++i) {
                const Value& group = groups->items[i];
                if (!group.is_table()) continue;
                add_poetry_keys(group.get("dependencies"), "poetry:group:" + groups->keys[i], path, out, budget);
            }
        }
    }
    // pdm was stored unchecked, so every level is type-checked here and odd entries are skipped;
    // top-level PDM dependencies share the "project" label.
    if (pyproject.tool && pyproject.tool->pdm && pyproject.tool->pdm->is_table()) {
        const Value& pdm = *pyproject.tool->pdm;
        if (const Value* deps = pdm.get("dependencies"); deps && deps->is_array()) {
            for (const Value& item : deps->items) {
                if (item.is_string()) add(item.text, "project");
            }
        }
        if (const Value* dev = pdm.get("dev-dependencies"); dev && dev->is_table()) {
            for (size_t i = 0; i < dev->keys.size(); ++i) {
                if (!dev->items[i].is_array()) continue;
                for (const Value& item : dev->items[i].items) {
                    if (item.is_string()) add(item.text, "pdm:group:" + dev->keys[i]);
                }
            }
        }
    }
    return out;
}

// When the read fails and the file set reports the path as pending, both fields stay empty and no
// diagnostic is added.
LoadedPyProject load_pyproject(FileSet& file_set, const std::string& path) {
    LoadedPyProject loaded;
    std::optional<std::string> text = file_set.read_str(path);
    if (!text) {
        if (!file_set.is_pending(path)) {
            loaded.diagnostics.push_back(diag::make(diag::Code::EntryOmitted,
                                                    {"pyproject.toml is unreadable, non-UTF-8, or exceeds the " +
                                                     std::to_string(file_set.max_file_bytes()) + "-byte parse cap"},
                                                    path));
        }
        return loaded;
    }
    std::variant<PyProject, std::string> parsed = parse_pyproject(*text);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        // The parser's or Schema's message becomes the diagnostic's text, and pyproject stays
        // unset.
        loaded.diagnostics.push_back(diag::make(diag::Code::PyprojectNotToml, {*error}, path));
    } else {
        loaded.pyproject = std::move(std::get<PyProject>(parsed));
    }
    return loaded;
}

}  // namespace tolvane::python
