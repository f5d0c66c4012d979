// Gitignore rule parsing and matching: the input is the rule file; each of
// its lines is also tried as a path, as a file and as a directory.
#include <cstdint>
#include <string_view>
#include <vector>

#include "common.h"
#include "support/gitignore/gitignore.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<gitignore::LineError> errors;
    gitignore::RuleSet rules = gitignore::RuleSet::parse(text, &errors);
    auto all = fuzzing::lines(text);
    for (const auto& e : errors) fuzzing::check(e.line >= 1 && e.line <= all.size(), "error lines are in range");
    for (std::string_view line : all) {
        while (!line.empty() && line.front() == '/') line.remove_prefix(1);
        for (bool dir : {false, true}) rules.matched(line, dir);
    }
    return 0;
}
