// A Python module's text as CPython reads it: the coding declaration or
// byte-order mark decides how the bytes become text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fileset/fileset.h"
#include "model/records.h"

namespace tolvane::python {

struct Source {
    std::optional<std::string> text;  // UTF-8; nothing when it cannot be had, empty when CPython refuses it
    std::optional<Diagnostic> error;  // TL200: CPython refuses the declaration
};

// Content that cannot be used is noted in the file set (TL803), as by
// read_str; content still to come is asked for as by read_str.
Source read_source(FileSet& file_set, std::string_view path);

}  // namespace tolvane::python
