// pyproject.toml reading: the document through the TOML adapter into the
// project record, then every declared dependency it yields.
#include <cstdint>
#include <string_view>
#include <variant>

#include "common.h"
#include "ecosystems/python/manifest/pyproject.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = python::parse_pyproject(text);
    if (auto* p = std::get_if<python::PyProject>(&parsed)) {
        for (const auto& dep : python::pyproject_deps(*p, "pyproject.toml"))
            fuzzing::check(!dep.name.empty(), "a declared dependency has a name");
    } else {
        fuzzing::check(!std::get<std::string>(parsed).empty(), "an error says why");
    }
    return 0;
}
