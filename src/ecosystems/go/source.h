// What the analysis reads of a Go source file: whether the default build
// takes it, its package clause and whether it declares `func main` at top
// level. A small lexer skips comments, strings, raw strings and runes, so a
// brace or a `func main` inside one is not taken for code.
#pragma once

#include <string>
#include <string_view>

#include "support/work/work.h"

namespace tolvane::go {

struct SourceFacts {
    bool builds = true;   // see builds_by_default
    std::string package;  // the package clause's name; empty when there is none
    bool has_main = false;
};

// `file_name` is the file's own name, whose suffixes may constrain it.
SourceFacts read_source(std::string_view file_name, std::string_view text, Work& work);

}  // namespace tolvane::go
