// Times the readers of deployment and manifest files on files given on the
// command line, for bench/readers.
//
//   readers KIND ROUNDS FILE...   reads every FILE as KIND ROUNDS times and
//                                 prints {"bytes": ..., "seconds": ...,
//                                 "problems": ...}: the bytes of one round,
//                                 the CPU seconds of the best round and the
//                                 files a reader refused or found errors in
//
// KIND is go.mod, Gemfile, Gemfile.lock, composer.json, composer.lock,
// Dockerfile, compose, Procfile or platform (a platform file, read by its
// own name: fly.toml, render.yaml, ...).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/deploy/compose.h"
#include "ecosystems/deploy/dockerfile.h"
#include "ecosystems/deploy/platforms.h"
#include "ecosystems/deploy/procfile.h"
#include "ecosystems/go/modfile.h"
#include "ecosystems/php/composer.h"
#include "ecosystems/ruby/gemfile.h"
#include "support/path/path.h"
#include "support/work/work.h"

namespace {

using namespace tolvane;

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Keeps a result the compiler could otherwise drop unread.
template <class T>
void keep(T& value) {
    asm volatile("" : : "g"(&value) : "memory");
}

struct Input {
    std::string name;
    std::string text;
};

// Reads one file as `kind`, counting in `problems` a file its reader
// refused or found errors in; false for a kind this program does not know.
bool read_as(std::string_view kind, const Input& in, size_t& problems) {
    Work work;
    if (kind == "go.mod") {
        auto r = go::parse_go_mod(in.text);
        problems += !r.errors.empty();
        keep(r);
    } else if (kind == "Gemfile") {
        auto r = ruby::read_gemfile(in.text, work);
        keep(r);
    } else if (kind == "Gemfile.lock") {
        auto r = ruby::read_gemfile_lock(in.text, work);
        keep(r);
    } else if (kind == "composer.json") {
        auto r = php::parse_composer_json(in.text);
        problems += !r.manifest || !r.manifest->errors.empty();
        keep(r);
    } else if (kind == "composer.lock") {
        auto r = php::parse_composer_lock(in.text);
        problems += !r;
        keep(r);
    } else if (kind == "Dockerfile") {
        auto r = deploy::parse_dockerfile(in.text, work);
        keep(r);
    } else if (kind == "compose") {
        auto r = deploy::parse_compose(in.text, "", work);
        problems += !r.error.empty();
        keep(r);
    } else if (kind == "Procfile") {
        auto r = deploy::parse_procfile(in.text);
        keep(r);
    } else if (kind == "platform") {
        auto r = deploy::parse_platform_file(file_name(in.name), "", in.text, work);
        problems += !r.error.empty() || r.services.empty();
        keep(r);
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: readers KIND ROUNDS FILE...\n");
        return 2;
    }
    std::string_view kind = argv[1];
    int rounds = std::max(1, std::atoi(argv[2]));
    std::vector<Input> inputs;
    size_t bytes = 0;
    for (int i = 3; i < argc; ++i) {
        std::ifstream f(argv[i], std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "readers: cannot read %s\n", argv[i]);
            return 1;
        }
        std::ostringstream text;
        text << f.rdbuf();
        inputs.push_back({argv[i], text.str()});
        bytes += inputs.back().text.size();
    }
    double best = -1;
    size_t problems = 0;
    for (int r = 0; r < rounds; ++r) {
        problems = 0;
        double start = cpu_seconds();
        for (const Input& in : inputs)
            if (!read_as(kind, in, problems)) {
                std::fprintf(stderr, "readers: unknown kind %s\n", argv[1]);
                return 2;
            }
        double took = cpu_seconds() - start;
        if (best < 0 || took < best) best = took;
    }
    std::printf("{\"bytes\": %zu, \"seconds\": %.6f, \"problems\": %zu}\n", bytes, best, problems);
    return 0;
}
