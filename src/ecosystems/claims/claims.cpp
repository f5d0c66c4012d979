/*
 * Matches the registry's file rules against paths. A pattern is split at its first slash into an
 * optional parent directory name and a file name matched with "*" wildcards. Claims makes one pass
 * over the inventory: it looks exact names up in a static index and tries every wildcard or
 * directory pattern on each file, recording each match's directory per ecosystem and collecting
 * boundaries. The rest classifies paths for fetching: request kinds from rule roles, scripts by
 * extension, and which Python files are worth reading ahead.
 */
#include "ecosystems/claims/claims.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "ecosystems/deploy/survey.h"
#include "ecosystems/python/entrypoint/resolve.h"
#include "support/path/path.h"

namespace tolvane::eco {

// A lone "*" has an empty suffix and so matches every name.
bool wildcard_matches(std::string_view pattern, std::string_view name) {
    // "*.csproj", met once per inventory file: a suffix.
    if (pattern.starts_with('*') && pattern.find('*', 1) == std::string_view::npos)
        return name.ends_with(pattern.substr(1));
    // Backtracking match: `star` is the last "*" seen and `resume` where its span in the name
    // ends; on a mismatch the star swallows one more character. Example: "a*b" against "axb" fails
    // at "x", retries with the star covering "x", then matches "b".
    size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars were skipped just above, so "a*" accepts "a".
    return p == pattern.size();
}

namespace {

struct Split {
    std::string_view dir;   // "" when the pattern is a plain name
    std::string_view name;
};

Split split_pattern(std::string_view pattern) {
    size_t slash = pattern.find('/');
    if (slash == std::string_view::npos) return {{}, pattern};
    return {pattern.substr(0, slash), pattern.substr(slash + 1)};
}

bool is_exact(std::string_view pattern) { return pattern.find_first_of("*/") == std::string_view::npos; }

// `name` is the path's file name.
bool split_matches(const Split& s, std::string_view path, std::string_view name) {
    if (!wildcard_matches(s.name, name)) return false;
    if (s.dir.empty()) return true;
    // The directory part must be the name of the file's immediate parent.
    std::string_view parent = parent_path(path);
    return file_name(parent) == s.dir && !parent.empty();
}

}  // namespace

bool rule_matches(const FileRule& rule, std::string_view path) {
    return split_matches(split_pattern(rule.pattern), path, file_name(path));
}

std::string_view rule_dir(const FileRule& rule, std::string_view path) {
    std::string_view dir = parent_path(path);
    // For a "dir/name" rule the claim goes one level up, so "svc/requirements/dev.txt" belongs to
    // "svc".
    return split_pattern(rule.pattern).dir.empty() ? dir : parent_path(dir);
}

bool claims_dir(const Ecosystem& ecosystem, Role role, const FileSet& file_set, std::string_view dir) {
    for (const FileRule& rule : ecosystem.files) {
        if (rule.role != role) continue;
        // An exact name is answered by a single lookup; other patterns scan only the files
        // directly in `dir`.
        if (is_exact(rule.pattern)) {
            if (file_set.contains(join_path(dir, rule.pattern))) return true;
            continue;
        }
        for (const FileEntry& e : file_set.under(dir)) {
            std::string_view rel = relative_to(e.path, dir);
            if (rel.find('/') == std::string_view::npos && rule_matches(rule, e.path)) return true;
        }
    }
    return false;
}

namespace {

bool claims_directories(Role role) { return role == Role::Project || role == Role::Boundary || role == Role::Workspace; }

struct Indexed {
    size_t ecosystem;
    const FileRule* rule;
    Split split;  // of the rule's pattern
};

// The rules a claims pass looks at: exact names by name, the rest in a list.
struct RuleIndex {
    std::unordered_map<std::string_view, std::vector<Indexed>> exact;
    std::vector<Indexed> patterns;
};

const RuleIndex& rule_index() {
    // Built once, on first use. The keys view the rules' own pattern text and the entries point
    // into the registry, so the registry's rules must stay where they are.
    static const RuleIndex index = [] {
        RuleIndex out;
        std::span<const Ecosystem* const> all = registry();
        for (size_t i = 0; i < all.size(); ++i)
            for (const FileRule& rule : all[i]->files) {
                // Only project, boundary and workspace rules claim directories; other roles never
                // enter the index.
                if (!claims_directories(rule.role)) continue;
                if (is_exact(rule.pattern))
                    out.exact[rule.pattern].push_back({i, &rule, split_pattern(rule.pattern)});
                else
                    out.patterns.push_back({i, &rule, split_pattern(rule.pattern)});
            }
        return out;
    }();
    return index;
}

}  // namespace

Claims::Claims(const FileSet& file_set) : by_ecosystem_(registry().size()) {
    const RuleIndex& index = rule_index();
    Work& work = file_set.work();
    // boundaries_ stores the string_view from rule_dir itself, not a copy, unlike the claim's dir
    // string. Workspace directories are claimed but end no ownership.
    auto claim = [&](const Indexed& x, std::string_view path) {
        std::string_view dir = rule_dir(*x.rule, path);
        by_ecosystem_[x.ecosystem].push_back({std::string(dir), x.rule});
        if (x.rule->role != Role::Workspace) boundaries_.insert(dir);
    };
    // Each file costs one tick, one hash lookup by name and one match per indexed pattern.
    for (const FileEntry& f : file_set.files()) {
        work.tick(1);
        std::string_view name = file_name(f.path);
        if (auto it = index.exact.find(name); it != index.exact.end())
            for (const Indexed& x : it->second) claim(x, f.path);
        for (const Indexed& x : index.patterns)
            if (split_matches(x.split, f.path, name)) claim(x, f.path);
    }
    // The sort is stable, so claims in one directory keep the order they were found in.
    for (std::vector<Claim>& list : by_ecosystem_)
        std::stable_sort(list.begin(), list.end(), [](const Claim& a, const Claim& b) { return a.dir < b.dir; });
}

std::vector<std::string> Claims::dirs(size_t ecosystem, std::string_view pattern) const {
    std::vector<std::string> out;
    for (const Claim& c : by_ecosystem_[ecosystem])
        if (c.rule->pattern == pattern) out.push_back(c.dir);
    // The list is sorted by directory, so duplicates are adjacent and unique leaves each directory
    // once.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace tolvane::eco

namespace tolvane {

bool is_script(std::string_view path) {
    size_t dot = path.rfind('.');
    // The text after the last dot is compared with each ecosystem's source extensions; a path
    // without a dot is compared whole.
    std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
    for (const eco::Ecosystem* e : eco::registry())
        for (std::string_view source : e->sources)
            if (ext == source) return true;
    return false;
}

bool is_claimed_file(std::string_view path) {
    // A rule of any role counts.
    for (const eco::Ecosystem* e : eco::registry())
        for (const eco::FileRule& rule : e->files)
            if (eco::rule_matches(rule, path)) return true;
    return false;
}

namespace {

// What a file of each claimed name is asked for as; a name several rules claim
// takes the strongest. Patterns with wildcards or a directory are tried in turn.
struct KindIndex {
    std::unordered_map<std::string_view, RequestKind> exact;
    std::vector<const eco::FileRule*> patterns;
};

// The kind a file matching `rule` is asked for as, when its role names one.
std::optional<RequestKind> kind_of(eco::Role role) {
    // Boundary and Config rules name no kind, so a file matched only by them gets none from this
    // mapping.
    switch (role) {
        case eco::Role::Project:
        case eco::Role::Manifest:
        case eco::Role::Workspace:
        case eco::Role::Lock: return kApplicationManifest;
        case eco::Role::Pin: return kRuntimeMetadata;
        case eco::Role::Boundary:
        case eco::Role::Config: break;
    }
    return std::nullopt;
}

const KindIndex& kind_index() {
    static const KindIndex index = [] {
        KindIndex out;
        for (const eco::Ecosystem* e : eco::registry())
            for (const eco::FileRule& rule : e->files) {
                // Patterns are kept whatever their role; kind_of is applied only when one matches.
                if (!eco::is_exact(rule.pattern)) {
                    out.patterns.push_back(&rule);
                    continue;
                }
                std::optional<RequestKind> kind = kind_of(rule.role);
                if (!kind) continue;
                auto [it, added] = out.exact.emplace(rule.pattern, *kind);
                // A smaller priority value is stronger and replaces the kind already stored for
                // the name.
                if (!added && kind->priority < it->second.priority) it->second = *kind;
            }
        return out;
    }();
    return index;
}

}  // namespace

// Called for every listed file of a commit: one lookup by name, then only the
// rules that need matching.
std::optional<RequestKind> claimed_request_kind(std::string_view path) {
    std::string_view name = file_name(path);
    // .gitignore is answered before any rule is consulted.
    if (name == ".gitignore") return kIgnoreRules;
    const KindIndex& index = kind_index();
    std::optional<RequestKind> best;
    if (auto it = index.exact.find(name); it != index.exact.end()) best = it->second;
    for (const eco::FileRule* rule : index.patterns) {
        // A pattern only replaces the best on a strictly smaller priority; the loop stops trying
        // patterns once the best has the application manifest's priority.
        if (best && best->priority == kApplicationManifest.priority) break;
        if (!eco::rule_matches(*rule, path)) continue;
        std::optional<RequestKind> kind = kind_of(rule->role);
        if (kind && (!best || kind->priority < best->priority)) best = kind;
    }
    return best;
}

bool worth_reading_ahead(std::string_view path, const std::function<bool(std::string_view)>& listed) {
    if (deploy::is_deployment_file(path)) return true;
    std::string_view name = file_name(path);
    std::string_view dir = parent_path(path);
    // Resolved once, on the first call, from the registry entry named "python".
    static const eco::Ecosystem* const python = eco::registry()[*eco::find("python")];
    auto python_project = [&](std::string_view project) {
        for (const eco::FileRule& rule : python->files)
            if (rule.role == eco::Role::Project && rule.pattern.find_first_of("*/") == std::string_view::npos &&
                listed(join_path(project, rule.pattern)))
                return true;
        return false;
    };
    // Deployment files aside, only .py files can qualify.
    if (!name.ends_with(".py")) return false;
    // Every module at a Python project's top is read for inline script
    // metadata; below it, the conventional entry files ("app/main.py").
    if (python_project(dir)) return true;
    // A conventional file with a directory part must end the path at a slash boundary, and the
    // text before it must be a Python project. Example: "svc/app/main.py" against "app/main.py"
    // cuts at 4, finds "/" at 3 and checks project "svc"; a cut of 0 checks the root.
    for (std::string_view conventional : python::entrypoint::kConventionalFiles) {
        if (!path.ends_with(conventional) || conventional.find('/') == std::string_view::npos) continue;
        size_t cut = path.size() - conventional.size();
        if (cut > 0 && path[cut - 1] != '/') continue;
        if (python_project(cut == 0 ? std::string_view() : path.substr(0, cut - 1))) return true;
    }
    return false;
}

RequestKind request_kind(std::string_view path) {
    // Rule kinds win over the script hint; anything else is asked for as application
    // configuration.
    if (std::optional<RequestKind> kind = claimed_request_kind(path)) return *kind;
    if (is_script(path)) return kScriptDiscoveryHint;
    return kApplicationConfiguration;
}

}  // namespace tolvane
