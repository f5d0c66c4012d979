#include "ecosystems/python/discover.h"

namespace tolvane::python {

// Python discovery is not built yet.
std::vector<Project> discover(const FileSet&, const std::optional<std::string>&, std::string_view,
                              const std::optional<std::string>&) {
    return {};
}

}  // namespace tolvane::python
