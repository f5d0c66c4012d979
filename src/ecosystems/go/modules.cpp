/*
 * Finds the Go modules, main packages and go.work workspaces of a file set. find_modules makes one
 * pass over the inventory, keeping go.mod and go.work directories and grouping buildable non-test
 * sources by directory, all outside hidden directories. It then builds one Module per go.mod
 * directory, gives each source directory to its nearest module, and reads that directory's files
 * through main_file until one settles whether it holds func main; choose_start then picks each
 * module's start, and each go.work keeps the used directories that hold a go.mod.
 */
#include "ecosystems/go/modules.h"

#include <algorithm>
#include <map>
#include <set>

#include "ecosystems/go/source.h"
#include "ecosystems/go/version.h"
#include "fileset/fileset.h"
#include "support/path/path.h"
#include "support/text/utf8.h"

namespace tolvane::go {
namespace {

// The default build skips test files and names beginning with "." or "_": "main.go" passes,
// "main_test.go" and "_gen.go" do not.
bool is_go_source(std::string_view name) {
    return name.ends_with(".go") && !name.ends_with("_test.go") && !name.starts_with('.') && !name.starts_with('_');
}

bool in_examples(std::string_view dir) {
    for (std::string_view part : path_components(dir))
        if (part == "examples" || part == "example") return true;
    return false;
}

// main.go first, where a main package usually declares main; then by name.
void order_sources(std::vector<std::string>& paths) {
    // Paths here share one directory, so comparing whole paths orders by name: {"b.go", "main.go",
    // "a.go"} becomes main.go, a.go, b.go.
    std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        bool am = file_name(a) == "main.go", bm = file_name(b) == "main.go";
        return am != bm ? am : a < b;
    });
}

// The file declaring a top-level func main, when the package is main. Reads
// stop at the first file that settles it, and at a file still to come from
// the caller: an analyze conversation asks for what a disk scan reads.
std::optional<std::string> main_file(FileSet& files, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        files.allow_script(path);
        std::optional<std::string> text = files.read_str(path);
        // An unread file that is not pending is skipped; a pending one leaves the answer open
        // rather than guessing from later files.
        if (!text) {
            if (files.is_pending(path)) return std::nullopt;
            continue;
        }
        SourceFacts facts = read_source(file_name(path), *text, files.work());
        // read_source charges the text's size to the work budget, and once that is spent the cost
        // is blamed on this file's build constraints.
        if (files.work().spent()) files.work().blame(path, "the build constraints of " + lossy_utf8(path));
        if (!facts.builds || facts.package.empty()) continue;
        // The first building file that is not package main settles the directory as no main
        // package.
        if (facts.package != "main") return std::nullopt;
        if (facts.has_main) return path;
    }
    return std::nullopt;
}

// Candidates are the mains outside example directories, measured from the module directory. The
// start is the candidate at the module directory itself, else the one at cmd/<binary>, else the
// only candidate; otherwise start stays empty. Example: module "svc" with mains in svc/cmd/svc and
// svc/cmd/tool and binary "svc" takes svc/cmd/svc.
void choose_start(Module& m) {
    for (size_t i = 0; i < m.mains.size(); ++i)
        if (!in_examples(relative_to(m.mains[i].dir, m.dir))) m.candidates.push_back(i);
    for (size_t i : m.candidates)
        if (m.mains[i].dir == m.dir) m.start = i;
    if (!m.start && !m.binary.empty()) {
        std::string cmd = join_path(join_path(m.dir, "cmd"), m.binary);
        for (size_t i : m.candidates)
            if (m.mains[i].dir == cmd) m.start = i;
    }
    if (!m.start && m.candidates.size() == 1) m.start = m.candidates[0];
}

}  // namespace

std::vector<std::string> used_dirs(const WorkFile& work, std::string_view dir) {
    std::vector<std::string> out;
    for (const std::string& use : work.uses) {
        if (use.starts_with('/') || use.find('\\') != std::string::npos) continue;
        // Joining before normalizing lets "./a" and "a" meet in one path; a use that climbs above
        // the repository root is dropped.
        NormalPath used = normalize_path(join_path(dir, use));
        if (!used.climbs) out.push_back(std::move(used.path));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool is_hidden_dir_name(std::string_view name) {
    return name == "vendor" || name == "testdata" || name.starts_with('.') || name.starts_with('_');
}

bool in_hidden_dir(std::string_view path) {
    std::vector<std::string_view> parts = path_components(parent_path(path));
    return std::any_of(parts.begin(), parts.end(), is_hidden_dir_name);
}

Modules find_modules(FileSet& files) {
    Modules out;
    std::set<std::string, std::less<>> module_dirs;
    std::vector<std::string> work_dirs;
    // Sources by directory; a directory's are read together.
    std::map<std::string, std::vector<std::string>, std::less<>> sources;
    for (const FileEntry& e : files.files()) {
        files.work().tick();
        std::string_view name = file_name(e.path);
        if (name != "go.mod" && name != "go.work" && !is_go_source(name)) continue;
        if (in_hidden_dir(e.path)) continue;
        std::string dir(parent_path(e.path));
        if (name == "go.mod")
            module_dirs.insert(dir);
        else if (name == "go.work")
            work_dirs.push_back(dir);
        else
            sources[dir].push_back(e.path);
    }
    // Without any go.mod or go.work no source is read at all.
    if (module_dirs.empty() && work_dirs.empty()) return out;

    for (const std::string& dir : module_dirs) {
        Module m;
        m.dir = dir;
        m.manifest = join_path(dir, "go.mod");
        if (std::optional<std::string> text = files.read_str(m.manifest)) m.mod = parse_go_mod(*text);
        if (m.mod && m.mod->module && is_import_path(*m.mod->module)) m.binary = std::string(binary_name(*m.mod->module));
        out.modules.push_back(std::move(m));
    }

    // Each source directory belongs to its nearest module, if any; one whose
    // path the go command could not import is no package.
    for (auto& [dir, paths] : sources) {
        files.work().tick();
        Module* owner = nullptr;
        for (std::string_view ancestor : ancestor_dirs(dir)) {
            if (!module_dirs.contains(ancestor)) continue;
            // out.modules was built in module_dirs' sorted order, one per entry, so lower_bound
            // lands on the module whose dir equals ancestor.
            auto it = std::lower_bound(out.modules.begin(), out.modules.end(), ancestor,
                                       [](const Module& m, std::string_view d) { return m.dir < d; });
            owner = &*it;
            break;
        }
        if (!owner) continue;
        std::string_view relative = relative_to(dir, owner->dir);
        // The module root itself has an empty relative path and always qualifies; "cmd/my tool"
        // fails is_import_path because of its space.
        if (!relative.empty() && !is_import_path(relative)) continue;
        order_sources(paths);
        if (std::optional<std::string> file = main_file(files, paths)) owner->mains.push_back({dir, std::move(*file)});
    }
    for (Module& m : out.modules) choose_start(m);

    std::sort(work_dirs.begin(), work_dirs.end());
    for (const std::string& dir : work_dirs) {
        WorkFileAt w;
        w.dir = dir;
        w.manifest = join_path(dir, "go.work");
        if (std::optional<std::string> text = files.read_str(w.manifest)) {
            w.work = parse_go_work(*text);
            // Only used directories that hold a go.mod, outside hidden ones, become members; an
            // unreadable go.work leaves work and members empty.
            for (std::string& member : used_dirs(*w.work, dir))
                if (module_dirs.contains(member)) w.members.push_back(std::move(member));
        }
        out.workspaces.push_back(std::move(w));
    }
    return out;
}

}  // namespace tolvane::go
