// Prints what the disk walk makes of a directory, for tests and for looking
// at a tree by hand:
//   walk_list ROOT [--max-files N] [--max-depth N] [--follow] [--extra NAME]...
// Output, one record per line, fields separated by tabs:
//   file <path> | issue <path> <message> | budget_exceeded | incomplete
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fileset/walk.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ROOT [--max-files N] [--max-depth N] [--follow] [--extra NAME]...\n", argv[0]);
        return 2;
    }
    std::optional<uint64_t> max_files, max_depth;
    bool follow = false;
    std::vector<std::string> extra;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--max-files" && has_value) max_files = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--max-depth" && has_value) max_depth = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--extra" && has_value) extra.push_back(argv[++i]);
        else if (a == "--follow") follow = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    tolvane::FileSet fs = tolvane::walk_fs(argv[1], max_files, follow, extra, max_depth);
    std::string out;
    for (const auto& f : fs.files()) out += "file\t" + f.path + "\n";
    for (const auto& i : fs.issues()) out += "issue\t" + i.path + "\t" + i.message + "\n";
    if (fs.budget_exceeded()) out += "budget_exceeded\n";
    if (fs.incomplete()) out += "incomplete\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
