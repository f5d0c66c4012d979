// The glob compiler and matcher: the first line is the pattern, the others
// are paths; the first byte picks the options.
#include <cstdint>
#include <string_view>

#include "common.h"
#include "support/glob/glob.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    glob::Options options;
    options.case_insensitive = data[0] & 1;
    options.literal_separator = data[0] & 2;
    options.dot_needs_literal = data[0] & 4;
    options.braces = data[0] & 8;
    auto all = fuzzing::lines(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    auto compiled = glob::Glob::compile(all[0], options);
    auto* g = std::get_if<glob::Glob>(&compiled);
    if (!g) return 0;
    // A pattern without any special character matches exactly itself.
    if (all[0].find_first_of("*?[]{}\\!") == std::string_view::npos)
        fuzzing::check(g->matches(all[0]), "a literal pattern matches itself");
    glob::Glob copy = *g;
    for (size_t i = 1; i < all.size(); ++i)
        fuzzing::check(g->matches(all[i]) == copy.matches(all[i]), "a copy matches alike");
    return 0;
}
