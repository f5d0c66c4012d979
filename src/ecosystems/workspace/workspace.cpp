/*
 * Decides which directory a scan walks by looking above the scan root for a workspace that claims
 * it, and works out the workspace declared at the root itself. discover_upward asks each enabled
 * ecosystem's member_above hook about the root and then about its lexical ancestors. Manifests on
 * disk are read relative to an opened directory descriptor, so the link policy applies to them.
 * For a uv workspace at the root, expand_members matches member globs against the inventory's
 * directories, and expand_workspace adds nested-workspace diagnostics and the final member order.
 * at_root merges what the ecosystems declared at the root.
 */
#include "ecosystems/workspace/workspace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <variant>

#include "diag/diagnostics.h"
#include "ecosystems/node/manifest/package_json.h"
#include "ecosystems/node/workspace/patterns.h"
#include "support/fs/door.h"
#include "support/glob/glob.h"
#include "support/path/path.h"

namespace tolvane::workspace {

std::optional<std::string> read_manifest(const std::string& dir, std::string_view name, fs::Links links) {
    fs::Fd dir_fd = fs::open_directory(dir);
    if (!dir_fd) return std::nullopt;
    // Any status other than Ok, and any bytes that are not valid UTF-8, give nothing, so callers
    // cannot tell a missing file from an oversized or unreadable one.
    fs::ReadResult r = fs::read_beneath(dir_fd.get(), name, links, kDiskReadCap);
    if (r.status != fs::ReadResult::Status::Ok || !is_valid_utf8(r.bytes)) return std::nullopt;
    return std::move(r.bytes);
}

std::vector<Ancestor> lexical_ancestors(std::string_view root, size_t limit) {
    bool absolute = !root.empty() && root.front() == '/';
    std::vector<std::string_view> parts = path_components(root);
    std::span<const std::string_view> all(parts);
    std::vector<Ancestor> out;
    // Each step drops one trailing component. For "/a/b/c" this gives ("/a/b", "c"), ("/a",
    // "b/c"), ("/", "a/b/c"). For "x/y" it gives ("x", "y") and then ("", "x/y").
    for (size_t n = parts.size(); n > 0 && out.size() < limit; --n) {
        // Dropping a ".." would name a descendant of the path, not its parent.
        if (parts[n - 1] == "..") break;
        std::string path = join_components(all.first(n - 1));
        if (absolute) path.insert(0, "/");
        out.push_back({std::move(path), join_components(all.subspan(n - 1))});
    }
    return out;
}

namespace {

std::optional<glob::Glob> compile_member_glob(std::string_view pattern) {
    while (pattern.substr(0, 2) == "./") pattern.remove_prefix(2);
    // As uv reads them: case-sensitive on every system.
    glob::Options options;
    options.case_insensitive = false;
    options.literal_separator = true;
    options.dot_needs_literal = false;
    auto compiled = glob::Glob::compile(pattern, options);
    if (glob::Glob* g = std::get_if<glob::Glob>(&compiled)) return std::move(*g);
    return std::nullopt;
}

// Patterns that do not compile are left out: they match nothing.
std::vector<glob::Glob> compile_member_globs(const std::optional<std::vector<std::string>>& patterns) {
    std::vector<glob::Glob> out;
    if (patterns)
        for (const std::string& p : *patterns)
            if (std::optional<glob::Glob> g = compile_member_glob(p)) out.push_back(std::move(*g));
    return out;
}

bool any_matches(const std::vector<glob::Glob>& globs, std::string_view path, Work& work) {
    // An empty list matches nothing, so a missing exclude list excludes nothing and a missing
    // members list includes nothing.
    return std::any_of(globs.begin(), globs.end(), [&](const glob::Glob& g) { return g.matches(path, work); });
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view path) {
    std::optional<glob::Glob> g = compile_member_glob(pattern);
    return g && g->matches(path);
}

std::vector<std::string> manifest_ancestors(const std::string& root_dir, std::string_view relative,
                                            std::string_view manifest) {
    std::vector<std::string> out;
    std::string_view candidate = relative;
    fs::Fd dir_fd = fs::open_directory(root_dir);
    if (!dir_fd) return out;
    // "a/b" checks "a/b/<manifest>" and then "a/<manifest>". The loop ends once the candidate is
    // empty, so the manifest directly in root_dir is never checked here.
    for (; !candidate.empty(); candidate = parent_path(candidate)) {
        // Only looked at, not read: the directories are those of the caller's own path.
        struct stat st {};
        std::string path = join_path(candidate, manifest);
        // AT_SYMLINK_NOFOLLOW makes a manifest that is itself a symlink fail S_ISREG, so it does
        // not count.
        if (::fstatat(dir_fd.get(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            out.emplace_back(candidate);
    }
    return out;
}

std::optional<RootTable> workspace_table_of(std::string_view text) {
    std::variant<python::PyProject, std::string> parsed = python::parse_pyproject(text);
    const python::PyProject* p = std::get_if<python::PyProject>(&parsed);
    // Text that fails to parse, and a file without a tool.uv.workspace table, give nothing alike.
    if (!p || !p->tool || !p->tool->uv || !p->tool->uv->workspace) return std::nullopt;
    return RootTable{*p->tool->uv->workspace, p->project.has_value()};
}

std::optional<python::UvWorkspace> read_workspace_table(const std::string& dir, fs::Links links) {
    std::optional<std::string> bytes = read_manifest(dir, "pyproject.toml", links);
    if (!bytes) return std::nullopt;
    std::optional<RootTable> table = workspace_table_of(*bytes);
    if (!table) return std::nullopt;
    return std::move(table->workspace);
}

std::optional<std::vector<std::string>> read_node_workspace_patterns(const std::string& dir, fs::Links links) {
    std::vector<std::string> patterns;
    bool declared = false;
    if (std::optional<std::string> bytes = read_manifest(dir, "package.json", links)) {
        // Files above the scan root are not reported on: their errors go.
        std::vector<node::RawNodeParseError> ignored;
        node::PackageManifest manifest = node::parse_package_json("package.json", *bytes, ignored);
        declared = manifest.declares_workspaces;
        patterns = std::move(manifest.workspace_patterns);
    }
    if (std::optional<std::string> bytes = read_manifest(dir, "pnpm-workspace.yaml", links)) {
        node::PnpmWorkspaceYaml yaml = node::parse_pnpm_workspace_yaml(*bytes);
        patterns.insert(patterns.end(), yaml.patterns.begin(), yaml.patterns.end());
        // An existing pnpm-workspace.yaml counts as a declaration even when it lists no patterns,
        // so the result can be an empty list rather than nothing.
        declared = true;
    }
    if (!declared) return std::nullopt;
    std::sort(patterns.begin(), patterns.end());
    patterns.erase(std::unique(patterns.begin(), patterns.end()), patterns.end());
    return patterns;
}

void sort_members(std::vector<std::string>& members) {
    std::sort(members.begin(), members.end(), [](const std::string& a, const std::string& b) {
        // "." sorts before every other entry and never before itself, so ["b", ".", "a", "."]
        // becomes [".", ".", "a", "b"], and unique then leaves [".", "a", "b"].
        if (a == "." || b == ".") return a == "." && b != ".";
        return a < b;
    });
    members.erase(std::unique(members.begin(), members.end()), members.end());
}

namespace {

// Only the last path component is checked: "a/.b" is hidden, and ".a/b" is not.
bool is_hidden(std::string_view dir) { return file_name(dir).starts_with('.'); }

}  // namespace

bool uv_member(const std::string& dir, std::string_view relative, const python::UvWorkspace& patterns) {
    std::vector<glob::Glob> members = compile_member_globs(patterns.members);
    std::vector<glob::Glob> exclude = compile_member_globs(patterns.exclude);
    Work work;
    for (const std::string& candidate : manifest_ancestors(dir, relative, "pyproject.toml"))
        if (!any_matches(exclude, candidate, work) && any_matches(members, candidate, work)) return true;
    return false;
}

std::vector<std::string> inventory_dirs(const FileSet& file_set) {
    std::vector<std::string> out;
    std::string_view previous;
    for (const FileEntry& e : file_set.files()) {
        std::string_view p = e.path;
        // Every slash ends a directory prefix, so "a/b/f" gives "a" and "a/b". Files at the root
        // have no slash, so the root itself never appears.
        for (size_t slash = p.find('/'); slash != std::string_view::npos; slash = p.find('/', slash + 1)) {
            // Sorted paths share their leading directories with the previous one.
            if (previous.size() > slash && previous[slash] == '/' && previous.substr(0, slash) == p.substr(0, slash))
                continue;
            out.emplace_back(p.substr(0, slash));
        }
        previous = p;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

MemberExpansion expand_members(const FileSet& file_set, const python::UvWorkspace& patterns) {
    MemberExpansion out;
    // "." is always the first member, even when the table has no members key.
    out.members.push_back(".");
    if (!patterns.members) return out;
    std::vector<std::string> with_manifest = file_set.dirs_with("pyproject.toml");
    std::vector<std::string> all = inventory_dirs(file_set);
    std::vector<glob::Glob> exclude = compile_member_globs(patterns.exclude);
    Work& work = file_set.work();
    std::vector<bool> eligible(all.size()), is_member(all.size(), false);
    for (size_t i = 0; i < all.size(); ++i)
        eligible[i] = !any_matches(exclude, all[i], work);
    for (const std::string& pattern : *patterns.members) {
        std::optional<glob::Glob> g = compile_member_glob(pattern);
        bool matched = false;
        for (size_t i = 0; g && i < all.size() && !work.spent(); ++i) {
            if (!eligible[i] || !g->matches(all[i], work)) continue;
            // binary_search relies on dirs_with returning its directories sorted.
            bool manifest = std::binary_search(with_manifest.begin(), with_manifest.end(), all[i]);
            // uv passes over a hidden directory without a pyproject.toml, and
            // keeps one that has it.
            if (!manifest && is_hidden(all[i])) continue;
            matched = true;
            if (manifest) {
                // is_member keeps a directory matched by several patterns from being listed twice.
                // A directory without a manifest gets one TL400 for each pattern that matches it.
                if (!is_member[i]) out.members.push_back(all[i]);
                is_member[i] = true;
            } else {
                out.diagnostics.push_back(diag::make(diag::Code::MemberWithoutPyproject, {all[i]}, "."));
            }
        }
        // After a spent budget the loop stops, so neither this pattern nor any later one gets an
        // unmatched diagnostic.
        if (work.spent()) {
            // A pattern cut short says nothing about what it matches.
            work.blame("pyproject.toml", "the workspace members of pyproject.toml");
            break;
        }
        // A pattern that fails to compile never enters the loop above, so it is reported as
        // unmatched too.
        if (!matched) out.diagnostics.push_back(diag::make(diag::Code::MembersGlobUnmatched, {pattern}, "."));
    }
    return out;
}

ExpandedWorkspace expand_workspace(FileSet& file_set, const python::UvWorkspace& table, bool has_project) {
    MemberExpansion m = expand_members(file_set, table);
    ExpandedWorkspace out;
    out.diagnostics = std::move(m.diagnostics);
    for (const std::string& dir : m.members) {
        if (dir == ".") continue;
        std::optional<std::string> text = file_set.read_str(join_path(dir, "pyproject.toml"));
        // A member whose own pyproject.toml cannot be read is not reported here.
        if (text && workspace_table_of(*text))
            out.diagnostics.push_back(diag::make(diag::Code::NestedWorkspace, {}, dir));
    }
    sort_members(m.members);
    out.workspace.kind = "uv";
    out.workspace.path = ".";
    // A root without a [project] table is marked as a virtual root.
    out.workspace.virtual_root = !has_project;
    out.workspace.members = std::move(m.members);
    return out;
}

bool node_member(const std::string& dir, std::string_view relative, const std::vector<std::string>& patterns) {
    for (const std::string& candidate : manifest_ancestors(dir, relative, "package.json")) {
        bool excluded = false, included = false;
        for (const std::string& p : patterns) {
            if (!p.empty() && p.front() == '!') {
                // A "!" pattern excludes whatever its remainder matches, whatever its position in
                // the list, so the order of patterns does not change the answer.
                excluded = excluded || node::workspace_pattern_matches(std::string_view(p).substr(1), candidate);
            } else {
                included = included || node::workspace_pattern_matches(p, candidate);
            }
        }
        // Each package directory on the way down is judged on its own; the first one that is
        // included and not excluded settles it.
        if (!excluded && included) return true;
    }
    return false;
}

namespace {

std::string upload_root(size_t levels) {
    std::string out;
    // One level gives "..", and two give "../..".
    for (size_t i = 0; i < levels; ++i) out.append(i ? "/.." : "..");
    return out;
}

}  // namespace

EffectiveRoot discover_upward(const std::string& root, eco::EcosystemSet enabled, bool follow_symlinks) {
    // The fallback walks the root itself, with upload_root "." and scan_origin "".
    EffectiveRoot fallback{root, ".", ""};
    if (root.empty() || !fs::open_directory(root)) return fallback;
    std::span<const eco::Ecosystem* const> all = eco::registry();
    auto declares = [&](const std::string& dir, std::string_view relative, fs::Links links) {
        std::optional<bool> member;
        for (size_t i = 0; i < all.size(); ++i) {
            if (!enabled.has(i) || !all[i]->discover || !all[i]->member_above) continue;
            // The answers are ORed: false from one ecosystem and true from another gives true. The
            // result stays empty only when no enabled ecosystem answers at all.
            if (std::optional<bool> m = all[i]->member_above(dir, relative, links)) member = member.value_or(false) || *m;
        }
        return member;
    };
    // Any answer at the root, true or false, keeps the root and asks no ancestor. Only the root's
    // own manifests may be read through links, and only when follow_symlinks is set.
    if (declares(root, "", follow_symlinks ? fs::Links::Beneath : fs::Links::Refuse)) return fallback;
    std::vector<Ancestor> ancestors = lexical_ancestors(root, kMaxAncestorLevels);
    for (size_t level = 0; level < ancestors.size(); ++level) {
        const Ancestor& a = ancestors[level];
        std::optional<bool> member = declares(a.path, a.relative, fs::Links::Refuse);
        if (!member) continue;
        // The nearest declaring ancestor decides, so a workspace that does not claim the root
        // hides any workspace further up.
        if (!*member) return fallback;
        // For root "x/y", a claiming ancestor "x" at level 0 gives {"x", "..", "y"}; the ancestor
        // "" at level 1 gives {".", "../..", "x/y"}.
        return {a.path.empty() ? std::string(".") : a.path, upload_root(level + 1), a.relative};
    }
    return fallback;
}

AtRoot at_root(std::vector<eco::Declared> declared) {
    AtRoot out;
    for (eco::Declared& d : declared) {
        // Only declarations at the scan root itself are merged; those with a non-empty root are
        // skipped.
        if (!d.root.empty()) continue;
        out.diagnostics.insert(out.diagnostics.end(), d.diagnostics.begin(), d.diagnostics.end());
        if (out.workspace) {
            // Any second root declaration, from whichever ecosystem, turns the kind into the mixed
            // marker; the members of all declarations are pooled.
            out.workspace->kind = eco::kMixedWorkspace;
        } else {
            out.workspace = Workspace{d.kind, ".", true, {}};
        }
        out.workspace->members.insert(out.workspace->members.end(), d.members.begin(), d.members.end());
    }
    if (out.workspace) sort_members(out.workspace->members);
    return out;
}

}  // namespace tolvane::workspace
