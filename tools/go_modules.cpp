// Drives the Go module reading from the command line, to try the rules on a
// checkout and for the benchmark.
//
//   go_modules DIR             one line per module, application and problem
//   go_modules --bench N DIR   walks DIR and reads its modules N times, then
//                              prints {"go_files": ..., "seconds": ...}
//                              (CPU seconds of one round)
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "ecosystems/go/application.h"
#include "fileset/fileset.h"
#include "fileset/walk.h"
#include "support/path/path.h"

namespace {

using namespace tolvane;

// std::clock counts processor time used by this process, so dividing by CLOCKS_PER_SEC gives CPU
// seconds rather than elapsed wall time.
double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Walks the whole tree with no file cap, no following of links, no extra names and no depth cap,
// then prints modules, workspaces, applications, problems and unread files, in that order.
void print(const std::string& root) {
    FileSet files = walk_fs(root, std::nullopt, false, {}, std::nullopt);
    go::Modules modules = go::find_modules(files);
    for (const go::Module& m : modules.modules) {
        // A module with no parsed mod file, or one without a module line, prints "-" in place of
        // its module path.
        std::printf("module %s %s binary=%s mains=", record_dir(m.dir).c_str(),
                    m.mod && m.mod->module ? m.mod->module->c_str() : "-", m.binary.c_str());
        for (const go::MainPackage& p : m.mains) std::printf("%s,", record_dir(p.dir).c_str());
        // start is an index into m.mains, so the start line names that main package's directory.
        std::printf(" start=%s\n", m.start ? record_dir(m.mains[*m.start].dir).c_str() : "-");
    }
    for (const go::WorkFileAt& w : modules.workspaces) {
        std::printf("workspace %s members=", w.manifest.c_str());
        for (const std::string& d : w.members) std::printf("%s,", record_dir(d).c_str());
        std::printf("\n");
    }
    // describe takes the same FileSet that find_modules read, so modules must be found before
    // applications can be described.
    go::Findings f = go::describe(files, modules);
    for (const go::GoApplication& a : f.applications) {
        std::printf("application %s name=%s tech=", record_dir(a.dir).c_str(), a.name.value_or("-").c_str());
        for (const Technology& t : a.technologies) std::printf("%s/%s,", t.name.c_str(), t.role.c_str());
        std::printf(" start=%s build=%s requires=%s pins=", a.start ? a.start->command.c_str() : "-",
                    a.build_scripts.empty() ? "-" : a.build_scripts[0].command.c_str(),
                    a.go_requirement.value_or("-").c_str());
        for (const VersionPin& p : a.pins) std::printf("%s:%s,", p.source.c_str(), p.value.c_str());
        std::printf(" deps=%zu\n", a.dependencies.declared.size());
    }
    for (const go::Problem& p : f.problems) {
        // The problem kind is printed as its numeric enum value, followed by each value after " |
        // ".
        std::printf("problem %d %s", static_cast<int>(p.kind), p.path.c_str());
        for (const std::string& v : p.values) std::printf(" | %s", v.c_str());
        std::printf("\n");
    }
    for (const UnreadFile& u : files.unread()) std::printf("unread %s: %s\n", u.path.c_str(), u.reason.c_str());
}

// Each round walks the disk again, so the time includes the walk as well as the reading. The
// result is the fastest round: for rounds of 0.12, 0.10 and 0.11 seconds it prints 0.10. With zero
// or negative rounds it prints 0 files and 0 seconds.
int bench(int rounds, const std::string& root) {
    size_t go_files = 0;
    double best = 0;
    for (int i = 0; i < rounds; ++i) {
        double start = cpu_seconds();
        FileSet files = walk_fs(root, std::nullopt, false, {}, std::nullopt);
        go::Findings f = go::describe(files, go::find_modules(files));
        double took = cpu_seconds() - start;
        if (i == 0 || took < best) best = took;
        // Reset on each round, so the count is for one walk, not summed over rounds; ends_with
        // adds 1 for each path ending in ".go".
        go_files = 0;
        for (const FileEntry& e : files.files()) go_files += e.path.ends_with(".go");
        if (f.applications.size() > files.files().size()) return 1;  // keeps the work observable
    }
    std::printf("{\"go_files\": %zu, \"seconds\": %.6f}\n", go_files, best);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi turns a non-numeric N into 0 rounds, and any other argument shape gets the usage
    // message with exit code 2.
    if (argc == 4 && std::strcmp(argv[1], "--bench") == 0) return bench(std::atoi(argv[2]), argv[3]);
    if (argc == 2) {
        print(argv[1]);
        return 0;
    }
    std::fprintf(stderr, "usage: go_modules [--bench N] DIR\n");
    return 2;
}
