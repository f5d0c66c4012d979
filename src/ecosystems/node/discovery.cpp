/*
 * Discovers the Node packages and workspaces among the directories the claims give the Node
 * ecosystem. discover reads each package.json, then makes one pass over the inventory that files
 * config files under their directory's own package and scripts under their nearest owning package.
 * Workspaces are built next, from manifest patterns and pnpm-workspace.yaml, and pass their roots'
 * vite dependency, engines.node and turbo or nx markers to members; only then is each package
 * built. found and inherited are indexed by position in package_dirs, and the last loop pairs them
 * with manifests by iteration order, so the two orders must agree.
 */
#include "ecosystems/node/discovery.h"

#include "ecosystems/claims/claims.h"
#include "ecosystems/deploy/survey.h"
#include "ecosystems/node/ecosystem.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "ecosystems/node/frameworks/frameworks.h"
#include "ecosystems/node/signals.h"
#include "ecosystems/node/workspace/patterns.h"
#include "ecosystems/runtime/pins.h"
#include "support/path/path.h"

namespace tolvane::node {

RawNodeParseError raw_error(std::string path, std::string message) {
    return RawNodeParseError{std::move(path), std::move(message)};
}

namespace {

// A path's directory (the empty text at the root) and file name.
struct Split {
    std::string_view dir;
    std::string_view name;
};

// "a/b/c.ts" gives dir "a/b" and name "c.ts"; for "c.ts" the dir is empty.
Split split(std::string_view path) { return {parent_path(path), file_name(path)}; }


enum class Script { None, TypeScript, JavaScript };

// Only extensions of one to three characters are read, lowercased: "App.TSX" is TypeScript, while
// "x.json" is None because its four letters fail the length test. The dot is the last one in the
// whole path, so a file with no extension in a dotted directory yields no match.
Script classify(std::string_view path) {
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || path.size() - dot > 4) return Script::None;
    char ext[4] = {};
    size_t n = path.size() - dot - 1;
    for (size_t i = 0; i < n; ++i) {
        char c = path[dot + 1 + i];
        ext[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view e(ext, n);
    if (e == "ts" || e == "tsx" || e == "mts" || e == "cts") return Script::TypeScript;
    if (e == "js" || e == "jsx" || e == "mjs" || e == "cjs") return Script::JavaScript;
    return Script::None;
}

// A file counts when it is tsconfig.json, jsconfig.json, or matches a framework's or Vite's config
// prefix.
bool is_config_file(std::string_view name) {
    if (name == "tsconfig.json" || name == "jsconfig.json") return true;
    for (std::string_view prefix : kFrameworkConfigPrefixes)
        if (matches_config_prefix(name, prefix)) return true;
    return matches_config_prefix(name, "vite");
}

// What one pass over the inventory finds for each package directory.
struct Found {
    std::vector<std::string> config_files;
    std::vector<std::string> typescript;
    std::vector<std::string> javascript;
};

// A directory's nearest enclosing project directory: directories are
// resolved once and remembered (the caller asks once per run of paths in
// one directory).
class Owners {
public:
    // Keeps references to both tables, which must outlive it.
    Owners(const std::unordered_set<std::string_view>& projects,
           const std::unordered_map<std::string_view, size_t>& packages)
        : projects_(projects), packages_(packages) {}

    // The package owning files directly in `dir`, or -1.
    long owner(std::string_view dir) {
        // Walking up, the first memoized answer or project boundary decides: a boundary owns its
        // files only when it is a Node package, so another ecosystem's project yields -1, as does
        // reaching the root. Every directory walked is memoized with the answer, so after "a/b/c"
        // resolves to package 3 at "a", "a/b/d" stops at the memoized "a/b". The memo holds views,
        // so the strings behind them must outlive it.
        chain_.clear();
        std::string_view d = dir;
        long found = -1;
        while (true) {
            if (auto it = memo_.find(d); it != memo_.end()) {
                found = it->second;
                break;
            }
            chain_.push_back(d);
            if (projects_.count(d)) {
                auto p = packages_.find(d);
                found = p == packages_.end() ? -1 : static_cast<long>(p->second);
                break;
            }
            if (d.empty()) break;
            d = parent_path(d);
        }
        for (std::string_view c : chain_) memo_.emplace(c, found);
        return found;
    }

private:
    const std::unordered_set<std::string_view>& projects_;
    const std::unordered_map<std::string_view, size_t>& packages_;
    std::unordered_map<std::string_view, long> memo_;
    std::vector<std::string_view> chain_;
};

// The language of a package: its own scripts, tsconfig.json or
// jsconfig.json, and a typescript dependency. The lists move on into the
// language technologies' evidence, which is where they are reported.
RawLanguageSignals package_language(FileSet& files, std::string_view directory, const PackageManifest& manifest,
                                    Found& found, Signals& signals) {
    // The lists are moved out of found, so each package's Found serves one call only.
    std::vector<std::string> typescript = std::move(found.typescript);
    std::vector<std::string> javascript = std::move(found.javascript);
    // tsconfig.json and jsconfig.json count as language evidence here besides being config files.
    if (std::string p = join_path(directory, "tsconfig.json"); files.contains(p)) typescript.push_back(std::move(p));
    if (std::string p = join_path(directory, "jsconfig.json"); files.contains(p)) javascript.push_back(std::move(p));
    if (direct_dependency_evidence(manifest, "typescript")) typescript.emplace_back("dependency:typescript");
    RawLanguageSignals l;
    l.has_typescript = !typescript.empty();
    l.has_javascript = !javascript.empty();
    // TypeScript wins when both languages are present.
    if (l.has_typescript)
        l.language = "typescript";
    else if (l.has_javascript)
        l.language = "javascript";
    add_signals(signals, "typescript", "language", std::move(typescript));
    add_signals(signals, "javascript", "language", std::move(javascript));
    return l;
}

void copy_manifest_facts(const PackageManifest& manifest, RawNodePackage& pkg) {
    pkg.manifest_valid = manifest.manifest_valid;
    pkg.name = manifest.name;
    pkg.engines_node = manifest.engines_node;
    pkg.dependencies = manifest.dependencies;
    pkg.dev_dependencies = manifest.dev_dependencies;
    pkg.optional_dependencies = manifest.optional_dependencies;
    pkg.scripts = manifest.scripts;
    pkg.declares_workspaces = manifest.declares_workspaces;
    pkg.workspace_patterns = manifest.workspace_patterns;
}

// What a member takes from the workspaces that hold it.
struct FromWorkspaces {
    std::optional<WorkspaceRoot> vite_root;   // the nearest root declaring vite
    const std::string* engines_node = nullptr;  // the nearest root's `engines.node`
    // The winning root directory's length: every root reaching a member lies above it, so a longer
    // root directory is a nearer one.
    size_t engines_root_depth = 0;
    std::vector<std::string> turbo;  // the roots' turbo.json files
    std::vector<std::string> nx;     // the roots' nx.json files
    bool is_root = false;            // declares members besides itself
};

// Monorepo build tools a workspace root configures for all its members.
constexpr std::pair<std::string_view, std::vector<std::string> FromWorkspaces::*> kWorkspaceBuildTools[] = {
    {"turbo.json", &FromWorkspaces::turbo},
    {"nx.json", &FromWorkspaces::nx},
};

RawNodePackage build_package(FileSet& files, const std::string& directory, const PackageManifest& manifest,
                             const Manifests& manifests, Found& found, const FromWorkspaces& from_workspaces,
                             const deploy::Survey& stated) {
    RawNodePackage pkg;
    pkg.dir = directory;
    pkg.manifest_path = join_path(directory, "package.json");
    pkg.config_files = std::move(found.config_files);
    if (std::string index = join_path(directory, "index.html"); files.contains(index))
        pkg.index_html = std::move(index);
    PackageManagerInference pm = infer_package_manager(files, directory, manifests);
    pkg.package_manager = std::move(pm.manager);
    pkg.package_manager_candidates = std::move(pm.candidates);
    pkg.version_pins = runtime::version_pins(files, directory, kFiles);
    Signals signals;
    pkg.language = package_language(files, directory, manifest, found, signals);

    std::optional<std::string> angular_json;
    if (std::string p = join_path(directory, kAngularWorkspaceFile); files.contains(p)) angular_json = std::move(p);
    detect(manifest, angular_json, signals);
    detect_servers(manifest, signals);
    detect_ui(manifest, signals);
    pkg.vite = detect_vite(manifest, pkg.config_files, pkg.index_html, from_workspaces.vite_root, signals);
    pkg.inertia = detect_inertia(manifest, signals);
    for (const std::string& f : from_workspaces.turbo) add_signal(signals, "turbo", "build-tool", "marker:" + f);
    for (const std::string& f : from_workspaces.nx) add_signal(signals, "nx", "build-tool", "marker:" + f);
    pkg.technologies = classify_technologies(std::move(signals));
    // A missing statement counts as no stated start.
    const deploy::Statement* statement = stated.at(directory);
    pkg.deployable = deployable(files, directory, manifest, pkg.technologies, pkg.vite.standalone,
                                from_workspaces.is_root, statement && !statement->starts.empty());

    copy_manifest_facts(manifest, pkg);
    // A package's own engines.node wins over the nearest root's.
    if (!pkg.engines_node && from_workspaces.engines_node) pkg.engines_node = *from_workspaces.engines_node;
    return pkg;
}

// The package directories at and below `dir`, relative to it: a
// workspace's patterns are its own directory's. `dirs` is sorted, so those
// below are one run. Nested workspaces copy their runs again, so the copy
// is paid from the matching budget; nothing once it is spent.
std::vector<std::string> packages_below(const std::vector<std::string>& dirs, std::string_view dir, Work& work) {
    // At the root every directory is already relative to it, and this copy is not charged.
    if (dir.empty()) return dirs;
    std::vector<std::string> out;
    // The directory itself becomes the empty relative path.
    if (std::binary_search(dirs.begin(), dirs.end(), dir)) out.emplace_back();
    const std::string prefix = std::string(dir) + "/";
    // Searching for "dir/" rather than "dir" skips siblings: for dir "a", "a-b" sorts before "a/"
    // and "ab" after every "a/...", so {"a", "a-b", "a/x", "ab"} gives {"", "x"}.
    for (auto it = std::lower_bound(dirs.begin(), dirs.end(), prefix); it != dirs.end() && it->starts_with(prefix);
         ++it) {
        // A spent budget drops the whole list, leaving the workspace no members rather than some.
        if (!work.charge(it->size())) return {};
        out.push_back(it->substr(prefix.size()));
    }
    return out;
}

// Sets, so a root's sources and patterns come out unique and sorted.
struct WorkspaceBuilder {
    std::set<std::string> sources;
    std::set<std::string> patterns;
};

}  // namespace

// Builds the claims and deployment survey itself, then discovers with the Node ecosystem's index.
RawNodeDiscovery discover(FileSet& file_set) {
    eco::Claims claims(file_set);
    deploy::Survey stated = deploy::survey(file_set, claims.boundaries());
    return discover(file_set, claims, *eco::find("node"), stated);
}

RawNodeDiscovery discover(FileSet& file_set, const eco::Claims& claims, size_t index, const deploy::Survey& stated) {
    RawNodeDiscovery out;
    const std::vector<FileEntry>& inventory = file_set.files();

    // Every ecosystem's project directories end a package's ownership of
    // the sources below it.
    std::vector<std::string> package_dirs = claims.dirs(index, "package.json");
    std::vector<std::string> pnpm_dirs = claims.dirs(index, "pnpm-workspace.yaml");
    const std::unordered_set<std::string_view>& projects = claims.boundaries();

    Manifests manifests;
    for (const std::string& dir : package_dirs)
        manifests.emplace(dir, read_package_json(file_set, join_path(dir, "package.json"), out.errors));

    // Keys view the strings of package_dirs, which stays unchanged for the rest of discover.
    std::unordered_map<std::string_view, size_t> package_index;
    for (size_t i = 0; i < package_dirs.size(); ++i) package_index.emplace(package_dirs[i], i);

    // Ownership and direct configuration files, in one pass over the inventory.
    std::vector<Found> found(package_dirs.size());
    Owners owners(projects, package_index);
    std::string_view last_dir;
    long last_package = -1;
    // -2 marks a directory not yet resolved, apart from -1 for no owner, so the walk up runs at
    // most once per run of entries in one directory, and only when it holds a script.
    constexpr long kUnresolved = -2;
    long last_owner = kUnresolved;
    bool have_last = false;
    for (const FileEntry& f : inventory) {
        auto [dir, name] = split(f.path);
        if (!have_last || dir != last_dir) {
            auto it = package_index.find(dir);
            last_package = it == package_index.end() ? -1 : static_cast<long>(it->second);
            last_owner = kUnresolved;
            last_dir = dir;
            have_last = true;
        }
        // Config files belong only to a package in exactly their directory, unlike scripts, which
        // go to the nearest owner.
        if (last_package >= 0 && is_config_file(name)) found[last_package].config_files.push_back(f.path);
        Script kind = classify(f.path);
        if (kind == Script::None) continue;
        if (last_owner == kUnresolved) last_owner = owners.owner(dir);
        long owner = last_owner;
        if (owner < 0) continue;
        (kind == Script::TypeScript ? found[owner].typescript : found[owner].javascript).push_back(f.path);
    }

    std::map<std::string, WorkspaceBuilder> builders;
    for (const auto& [dir, manifest] : manifests) {
        if (!manifest.declares_workspaces) continue;
        WorkspaceBuilder& b = builders[dir];
        b.sources.insert(join_path(dir, "package.json"));
        // pnpm reads its own file and ignores the manifest's list, unless
        // the root names another manager.
        if (std::binary_search(pnpm_dirs.begin(), pnpm_dirs.end(), dir)) {
            std::optional<RawPackageManager> manager = infer_package_manager(file_set, dir, manifests).manager;
            if (!manager || manager->name == "pnpm") continue;
        }
        b.patterns.insert(manifest.workspace_patterns.begin(), manifest.workspace_patterns.end());
    }
    for (const std::string& dir : pnpm_dirs) {
        std::string path = join_path(dir, "pnpm-workspace.yaml");
        WorkspaceBuilder& b = builders[dir];
        b.sources.insert(path);
        if (std::optional<std::string> text = file_set.read_str(path)) {
            PnpmWorkspaceYaml yaml = parse_pnpm_workspace_yaml(*text);
            b.patterns.insert(yaml.patterns.begin(), yaml.patterns.end());
            for (std::string& m : yaml.messages) out.errors.push_back(raw_error(path, std::move(m)));
        } else if (!file_set.is_pending(path)) {
            out.errors.push_back(raw_error(path, std::string(kPnpmWorkspaceUnavailable)));
        }
    }

    // Workspaces come before packages: a member may take its vite dependency
    // and its Node version from its workspace's root, where Node resolution
    // and version managers find them. Of several such roots, the nearest wins.
    std::vector<FromWorkspaces> inherited(package_dirs.size());
    // One matching budget is shared by every workspace's expansion.
    MatchBudget budget;
    for (auto& [dir, builder] : builders) {
        RawNodeWorkspace w;
        w.root = dir;
        w.sources.assign(builder.sources.begin(), builder.sources.end());
        w.patterns.assign(builder.patterns.begin(), builder.patterns.end());
        // Patterns match directories relative to the root, and members are joined back to
        // repository paths afterwards.
        WorkspaceExpansion e =
            expand_workspace_patterns(w.patterns, packages_below(package_dirs, dir, file_set.work()), budget,
                                      file_set.work());
        for (std::string& m : e.members) m = join_path(dir, m);
        w.members = std::move(e.members);
        w.unmatched_patterns = std::move(e.unmatched_patterns);
        // Errors go under the first source in sorted order, so dir/package.json comes before
        // dir/pnpm-workspace.yaml.
        const std::string& error_path = w.sources.empty() ? dir : w.sources.front();
        for (std::string& m : e.messages) out.errors.push_back(raw_error(error_path, std::move(m)));
        std::string source = record_dir(error_path);
        file_set.work().blame(source, "the workspace patterns of " + source);
        // The workspace's manager is inferred at its root, with every manifest available.
        w.package_manager = infer_package_manager(file_set, dir, manifests).manager;
        auto root_manifest = manifests.find(dir);
        w.root_has_manifest = root_manifest != manifests.end();
        const PackageManifest* root = w.root_has_manifest ? &root_manifest->second : nullptr;
        const bool root_vite = root && direct_dependency_evidence(*root, "vite");
        // A root with a manifest is one of package_dirs, so at finds its inherited entry.
        FromWorkspaces* self = w.root_has_manifest ? &inherited[package_index.at(dir)] : nullptr;
        std::vector<std::pair<std::vector<std::string> FromWorkspaces::*, std::string>> markers;
        for (const auto& [name, list] : kWorkspaceBuildTools)
            if (std::string marker = join_path(dir, name); file_set.contains(marker))
                markers.emplace_back(list, std::move(marker));
        auto take_markers = [&](FromWorkspaces& from) {
            for (const auto& [list, marker] : markers) (from.*list).push_back(marker);
        };
        // The root takes its own markers even when no other member matches.
        if (self) take_markers(*self);
        for (const std::string& member : w.members) {
            file_set.work().tick();
            // A root matching its own pattern is not its own member and does not by that become a
            // root.
            if (member == dir) continue;
            if (self) self->is_root = true;
            FromWorkspaces& from = inherited[package_index.at(member)];
            std::optional<WorkspaceRoot>& r = from.vite_root;
            // Of several roots the longest directory wins whatever the map order: roots "" and
            // "apps", both with vite, give member "apps/web" the "apps" root.
            if (root_vite && (!r || r->dir.size() < dir.size())) r = WorkspaceRoot{dir, root};
            // engines.node follows the same nearest-root rule, remembering the winner's directory
            // length.
            if (root && root->engines_node && (!from.engines_node || from.engines_root_depth < dir.size())) {
                from.engines_node = &*root->engines_node;
                from.engines_root_depth = dir.size();
            }
            take_markers(from);
        }
        out.workspaces.push_back(std::move(w));
    }

    size_t i = 0;
    for (const auto& [dir, manifest] : manifests) {
        out.packages.push_back(build_package(file_set, dir, manifest, manifests, found[i], inherited[i], stated));
        ++i;
    }

    // Packages and workspaces come in directory order already, from maps.
    std::stable_sort(out.errors.begin(), out.errors.end(), [](const RawNodeParseError& a, const RawNodeParseError& b) {
        return a.path != b.path ? a.path < b.path : a.message < b.message;
    });
    out.errors.erase(std::unique(out.errors.begin(), out.errors.end()), out.errors.end());
    return out;
}

}  // namespace tolvane::node
