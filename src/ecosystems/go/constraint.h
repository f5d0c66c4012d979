// Build constraints: whether the go command's default build takes a file on
// at least one platform. The platform is not assumed: a file counts when
// some GOOS/GOARCH, with cgo on or off, satisfies its file name suffixes
// (`_windows.go`, `_linux_arm64.go`) and its `//go:build` line (or, without
// one, its `// +build` lines). Release tags (`go1.21`) and `gc` hold; every
// other tag (`ignore`, `integration`, `tools`, ...) is unset, as no -tags
// flag is given.
#pragma once

#include <string_view>

#include "support/work/work.h"

namespace tolvane::go {

// A longer `//go:build` expression is not evaluated (the file counts).
inline constexpr size_t kMaxConstraintTerms = 512;

bool builds_by_default(std::string_view file_name, std::string_view source, Work& work);

}  // namespace tolvane::go
