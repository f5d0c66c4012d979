// The workspace above the scan root (which decides the directory scanned)
// and the workspace declared at the directory scanned.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ecosystems/ecosystem.h"
#include "ecosystems/python/manifest/pyproject.h"
#include "fileset/fileset.h"
#include "model/records.h"

namespace tolvane::workspace {

struct EffectiveRoot {
    std::string walk_dir;     // file-system path of the directory to walk
    std::string upload_root;  // walk_dir relative to the caller's root
    std::string scan_origin;  // the caller's root relative to walk_dir, "" when the same
};

// How many ancestors of the scan root are ever examined.
inline constexpr size_t kMaxAncestorLevels = 16;

// The nearest ancestor of the scan root where an enabled ecosystem declares
// a workspace decides, member or not; none is asked when one declares a
// workspace at the root itself. Manifests at `root` are read following
// links as the walk would; those above it never through a link.
EffectiveRoot discover_upward(const std::string& root, eco::EcosystemSet enabled, bool follow_symlinks);

struct AtRoot {
    std::vector<Diagnostic> diagnostics;
    std::optional<Workspace> workspace;
};

// The workspace at the scan root from what the ecosystems declare there:
// its one kind, or "mixed" when several kinds meet; all their members.
AtRoot at_root(std::vector<eco::Declared> declared);

// One ancestor of the scan root: its file-system path ("" for the current
// directory) and the scan root relative to it ("/"-separated).
struct Ancestor {
    std::string path;
    std::string relative;
};

// The lexical ancestors of `root`, nearest first, at most `limit` of them.
// Nothing is resolved; a relative root ends at the current directory.
std::vector<Ancestor> lexical_ancestors(std::string_view root, size_t limit);

// Case-insensitive whole-path glob match; "*" stays inside one component and
// a leading "./" of the pattern is ignored. A pattern that does not compile
// matches nothing.
bool glob_matches(std::string_view pattern, std::string_view path);

// `relative` and each of its ancestor directories below `root_dir` that hold
// a regular file named `manifest`, deepest first.
std::vector<std::string> manifest_ancestors(const std::string& root_dir, std::string_view relative,
                                            std::string_view manifest);

// A manifest of the directory `dir`: at the scan root links are followed as
// the walk would (never out of the root); above it a manifest that is a link
// or not a regular file is not read. Nothing when it cannot be read as UTF-8.
std::optional<std::string> read_manifest(const std::string& dir, std::string_view name,
                                         fs::Links links = fs::Links::Refuse);

// The Node workspace patterns declared in `dir` (package.json "workspaces"
// or pnpm-workspace.yaml), sorted and distinct; nothing when neither
// declares a workspace.
std::optional<std::vector<std::string>> read_node_workspace_patterns(const std::string& dir,
                                                                    fs::Links links = fs::Links::Refuse);

// The [tool.uv.workspace] table of the pyproject.toml in `dir` on disk;
// nothing when the file cannot be read or parsed or has no such table.
std::optional<python::UvWorkspace> read_workspace_table(const std::string& dir, fs::Links links = fs::Links::Refuse);

// Whether a uv workspace at `dir` claims the scan root at `relative` below it.
bool uv_member(const std::string& dir, std::string_view relative, const python::UvWorkspace& patterns);

// Whether a Node workspace at `dir` claims the scan root at `relative`: a
// package directory on the way down to it is matched by a pattern and not
// excluded by a "!" one.
bool node_member(const std::string& dir, std::string_view relative, const std::vector<std::string>& patterns);

// The uv workspace table of a pyproject.toml text, and whether it has a
// [project] table; nothing when it declares no workspace.
struct RootTable {
    python::UvWorkspace workspace;
    bool has_project = false;
};
std::optional<RootTable> workspace_table_of(std::string_view text);

// Every directory holding an inventory file at any depth, the root excepted,
// sorted byte-wise without repeats.
std::vector<std::string> inventory_dirs(const FileSet& file_set);

struct MemberExpansion {
    std::vector<std::string> members;  // "." first, in the order found
    std::vector<Diagnostic> diagnostics;
};

// The directories of the inventory that a uv workspace at the root names as
// members, with TL400 for a matched directory without a pyproject.toml and
// TL402 for a pattern that matched nothing.
MemberExpansion expand_members(const FileSet& file_set, const python::UvWorkspace& patterns);

struct ExpandedWorkspace {
    Workspace workspace;
    std::vector<Diagnostic> diagnostics;
};

// The uv workspace declared at the root by `table`; `has_project` says
// whether the root pyproject.toml has a [project] table.
ExpandedWorkspace expand_workspace(FileSet& file_set, const python::UvWorkspace& table, bool has_project);

// Sorts directories with "." first and the others byte-wise, without repeats.
void sort_members(std::vector<std::string>& members);

}  // namespace tolvane::workspace
