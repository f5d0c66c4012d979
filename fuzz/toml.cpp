// The TOML adapter: any text gives a value tree or an error, never a crash
// or a deep walk.
#include <cstdint>
#include <string_view>
#include <variant>

#include "common.h"
#include "support/toml/toml.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = toml::parse(text);
    if (auto* error = std::get_if<std::string>(&parsed)) fuzzing::check(!error->empty(), "an error says something");
    return 0;
}
