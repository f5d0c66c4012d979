// Requirement files read line by line as pip reads them: Python's line
// breaks, "\" continuations, comments, then the options of each line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::python {

// The logical lines of a requirement file, comments and blanks gone; a
// leading UTF-8 byte order mark is dropped.
std::vector<std::string> requirement_lines(std::string_view text);

struct RequirementLine {
    enum class Kind { Requirement, Editable, Include, Constraint, Other };
    Kind kind = Kind::Other;
    // The requirement text, the editable's target or the included file.
    std::string text;
};

// One logical line: a requirement (whatever options follow it), an
// editable, the first -r (else -c) file it names, or nothing to read
// (other options, or a line pip would refuse).
RequirementLine parse_requirement_line(std::string_view line);

}  // namespace tolvane::python
