// Readers of go.mod and go.work: the lines the analysis needs, and each line
// the go command would refuse, with its position. A bad line is reported and
// left out; the rest of the file still counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace tolvane::go {

// What the go command would refuse, and where (one-based line and column,
// columns in Unicode scalar values).
struct ModError {
    uint32_t line = 0;
    uint32_t column = 0;
    std::string message;
    bool operator==(const ModError&) const = default;
};

struct Require {
    std::string path;
    std::string version;
    bool indirect = false;  // marked `// indirect`
    Span span;              // from the path to the version
    bool operator==(const Require&) const = default;
};

struct Replace {
    std::string old_path;
    std::string old_version;  // empty: every version
    std::string new_path;     // a module path, or a directory when new_version is empty
    std::string new_version;
    bool operator==(const Replace&) const = default;
};

// A file reports at most this many errors, then stops checking.
inline constexpr size_t kMaxModErrors = 10;

struct ModFile {
    std::optional<std::string> module;
    std::optional<std::string> go;         // as written: "1.22", "1.22.3"
    std::optional<std::string> toolchain;  // as written: "go1.22.5"
    std::vector<Require> requirements;
    std::vector<Replace> replaces;
    std::vector<ModError> errors;
    // Errors beyond kMaxModErrors, only counted.
    size_t more_errors = 0;
};

struct WorkFile {
    std::optional<std::string> go;
    std::optional<std::string> toolchain;
    std::vector<std::string> uses;  // directories as written: "./api", "../shared"
    std::vector<Replace> replaces;
    std::vector<ModError> errors;
    size_t more_errors = 0;
};

ModFile parse_go_mod(std::string_view text);
WorkFile parse_go_work(std::string_view text);

}  // namespace tolvane::go
