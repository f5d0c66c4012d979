// Placeholder until the pin files are read: no Node pins.
#include "ecosystems/runtime/runtime_pin.h"

namespace tolvane::runtime {

std::vector<RuntimePin> node_version_pins(const FileSet&, std::string_view) { return {}; }

}  // namespace tolvane::runtime
