// Requirement lines: name normalisation, splitting and the declared
// dependency built from each line of the input.
#include <cstdint>
#include <string_view>

#include "common.h"
#include "ecosystems/python/manifest/manifests.h"
#include "ecosystems/python/manifest/requirement_lines.h"
#include "ecosystems/python/norm/requirement.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Each raw line is checked on its own; logical-line joining is tested separately below.
    for (std::string_view line : fuzzing::lines(text)) {
        std::string name = python::normalize_name(line);
        // Normalisation must be idempotent: normalising its own output changes nothing.
        fuzzing::check(python::normalize_name(name) == name, "normalising twice changes nothing");
        if (auto split = python::split_requirement(line))
            fuzzing::check(python::normalize_name(split->name) == split->name, "split names are normalised");
        // Called for crash-freedom only; the result is discarded.
        python::declared(line, "main", "requirements.txt");
    }
    // requirement_lines yields logical lines, each of which must be non-empty.
    for (const std::string& line : python::requirement_lines(text)) {
        fuzzing::check(!line.empty(), "logical lines are never blank");
        python::parse_requirement_line(line);
    }
    // The whole text is also read as a Pipfile, as an inline script and as a setup.py, each for
    // crash-freedom only.
    python::pipfile_deps(text, "Pipfile");
    python::inline_script_deps(text, "script.py");
    python::setup_py_requirement_mentions(text);
    return 0;
}
