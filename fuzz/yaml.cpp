// The YAML adapter and the Compose and render.yaml readers over it: any
// text gives a bounded tree or an error with its position, never a crash.
#include <cstdint>
#include <string_view>

#include "common.h"
#include "ecosystems/deploy/compose.h"
#include "ecosystems/deploy/platforms.h"
#include "support/work/work.h"
#include "support/yaml/yaml.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Work work;
    yaml::Parsed parsed = yaml::parse(text, work);
    fuzzing::check(parsed.value.has_value() == parsed.error.empty(), "a value or an error");
    fuzzing::check(parsed.error.empty() || parsed.error.starts_with("line "), "an error names its line");
    fuzzing::check(parsed.error.find('\n') == std::string_view::npos, "an error is one line");
    deploy::Compose compose = deploy::parse_compose(text, "app", work);
    for (const deploy::ComposeService& s : compose.services) {
        fuzzing::check(!s.context || s.context->empty() || !s.context->starts_with('/'), "a context stays relative");
        for (uint16_t port : s.ports) fuzzing::check(port != 0, "ports are not zero");
    }
    deploy::parse_platform_file("render.yaml", "", text, work);
    return 0;
}
