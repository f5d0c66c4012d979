// The JSON adapter and package.json reading, at the default kept depth and
// at a small one.
#include <cstdint>
#include <string_view>
#include <vector>

#include "common.h"
#include "ecosystems/node/manifest/package_json.h"
#include "support/json/json.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    json::Parsed deep = json::parse(text);
    // The same text is parsed again with the kept depth limited to 2.
    json::Parsed shallow = json::parse(text, 2);
    // The depth limit may trim the kept tree, but it must not change whether the text is accepted.
    fuzzing::check(deep.value.has_value() == shallow.value.has_value(), "acceptance does not depend on depth");
    fuzzing::check(deep.value.has_value() == deep.error.empty(), "a value or an error");
    std::vector<node::RawNodeParseError> errors;
    // A fixed nested path; any parse errors are collected in errors.
    node::PackageManifest m = node::parse_package_json("apps/web/package.json", text, errors);
    fuzzing::check(m.manifest_valid || !errors.empty(), "an invalid manifest says why");
    return 0;
}
