// The go.mod and go.work readers, and the Go source reader on the same
// bytes: errors in order and inside the text, kept values as the go command
// would accept them.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "common.h"
#include "ecosystems/go/modfile.h"
#include "ecosystems/go/source.h"
#include "ecosystems/go/version.h"
#include "support/text/line_index.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    uint32_t lines = static_cast<uint32_t>(text::LineIndex(text).line_count());
    go::ModFile mod = go::parse_go_mod(text);
    fuzzing::check(mod.errors.size() <= go::kMaxModErrors, "errors are capped");
    // more_errors may be non-zero only once the list holds exactly kMaxModErrors entries.
    fuzzing::check(mod.more_errors == 0 || mod.errors.size() == go::kMaxModErrors, "only errors past the cap are counted");
    for (size_t i = 0; i < mod.errors.size(); ++i) {
        const go::ModError& e = mod.errors[i];
        fuzzing::check(e.line <= lines, "an error's line is in the text");
        fuzzing::check(i == 0 || e.line == 0 || (mod.errors[i - 1].line != 0 && mod.errors[i - 1].line <= e.line),
                       "errors come in line order, those of the whole file last");
    }
    // Every kept requirement's version must pass is_semver.
    for (const go::Require& r : mod.requirements) fuzzing::check(go::is_semver(r.version), "kept versions are valid");
    if (mod.go) fuzzing::check(go::is_go_version(*mod.go), "a kept go line is valid");
    go::WorkFile work = go::parse_go_work(text);
    fuzzing::check(work.errors.size() <= go::kMaxModErrors, "work file errors are capped");
    Work budget;
    // The same bytes are read as a Go source file named main_linux.go, with its own work budget.
    go::SourceFacts facts = go::read_source("main_linux.go", text, budget);
    fuzzing::check(!facts.has_main || facts.package == "main", "only package main declares main");
    return 0;
}
