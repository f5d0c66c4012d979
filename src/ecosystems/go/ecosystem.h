// Go's place in the registry: the files it claims and its units.
#pragma once

#include <span>

#include "ecosystems/ecosystem.h"
#include "ecosystems/go/application.h"

namespace tolvane::eco::registered {
extern const Ecosystem go;
}

namespace tolvane::go {

extern const std::span<const eco::FileRule> kFiles;

// What the modules of a set give the scan: a unit per application, the
// workspace a go.work at the root declares, and every diagnostic.
eco::Findings findings(FileSet& files);

}  // namespace tolvane::go
