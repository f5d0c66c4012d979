// The FastAPI detector's own helpers, beside `fastapi::detect`.
#pragma once

#include <string_view>

#include "ecosystems/python/frameworks/fastapi/entrypoint/resolve.h"
#include "fileset/fileset.h"

namespace tolvane::python::fastapi {

// Lets a caller-supplied inventory ask for exactly the files that validating
// `entrypoint` will read: the module as a file and as a package, under the
// project directory and under its src directory.
void allow_entrypoint_scripts(FileSet& file_set, std::string_view dir, std::string_view entrypoint);

// "high", "medium" or "low" for a resolved target: one step down each for a
// factory, an app found only by the wider search, and a dependency off the
// install path; always "low" without a declared dependency.
std::string_view target_confidence(bool declared, bool path_ok, const Resolution& resolution);

}  // namespace tolvane::python::fastapi
