// The words of Go's version system: language and toolchain versions in the
// go command's order, module versions, import paths, and the name `go build`
// gives a main package's binary.
#pragma once

#include <string_view>

namespace tolvane::go {

// A `go` line's version: "1.21", "1.21.3", "1.21rc1".
bool is_go_version(std::string_view v);

// A `toolchain` line's name: "go1.22.5", "go1.22rc1", "go1.22.5-corp", "default".
bool is_toolchain_name(std::string_view name);

// The version a toolchain name runs ("go1.22.5-corp" -> "1.22.5"); empty for
// "default" and for anything that is not a toolchain name.
std::string_view toolchain_version(std::string_view name);

// Negative, zero or positive in the go command's order, where a language
// version comes before its release candidates and they before its first
// release: 1.21 < 1.21rc1 < 1.21.0 < 1.21.1. Before 1.21 a missing patch
// reads as .0. An invalid version sorts before every valid one.
int compare_go_versions(std::string_view a, std::string_view b);

// A semantic version as module requirements write it: "v1.2.3", "v1.2",
// "v0.0.0-20240101000000-abcdef123456", "v2.0.0+incompatible".
bool is_semver(std::string_view v);

// "v2", "v10": the element a module path ends with from its second major
// version on. Not "v0", "v1" or "v01".
bool is_major_version_element(std::string_view element);

// Whether `path` can name a package to the go command: "/"-separated
// elements of ASCII letters, digits and "-._~+", none empty, none beginning
// or ending with a dot.
bool is_import_path(std::string_view path);

// The name `go build` gives the binary of the package at `import_path`: its
// last element, or the one before when the last is a major version element
// ("example.com/app/v2" -> "app").
std::string_view binary_name(std::string_view import_path);

}  // namespace tolvane::go
