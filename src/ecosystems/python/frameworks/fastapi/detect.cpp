#include "ecosystems/python/frameworks/detection.h"

namespace tolvane::python::fastapi {

// FastAPI detection and entrypoint resolution are not built yet: the
// detector reports nothing.
DetectorResult detect(const Context&) { return {}; }

}  // namespace tolvane::python::fastapi
