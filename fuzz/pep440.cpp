// PEP 440 versions and specifier sets: each line is parsed both ways; a
// version survives its own normal form and compares equal to itself.
#include <cstdint>
#include <string_view>

#include "common.h"
#include "support/pep440/pep440.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto all = fuzzing::lines(text);
    for (std::string_view line : all) {
        auto v = pep440::parse_version(line);
        if (v) {
            auto again = pep440::parse_version(pep440::to_string(*v));
            fuzzing::check(again.has_value(), "the normal form parses");
            fuzzing::check(pep440::compare(*v, *again) == 0, "the normal form is the same version");
            fuzzing::check(pep440::to_string(*again) == pep440::to_string(*v), "the normal form is stable");
        }
        if (auto set = pep440::parse_specifier_set(line))
            for (std::string_view other : all)
                if (auto w = pep440::parse_version(other)) set->contains(*w);
    }
    return 0;
}
