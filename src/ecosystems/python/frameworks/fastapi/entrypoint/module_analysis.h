// What one module binds at top level, read from its syntax tree without
// running it: the names, the FastAPI instances and factories among them, and
// its `from ... import ...` statements.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace tolvane::python::fastapi {

struct ParseError {
    std::string description;
    Span span;
};

struct ModuleImport {
    std::string bound;
    std::string module;
    std::string name;
    uint32_t level = 0;
};

struct ModuleAnalysis {
    std::vector<ParseError> parse_errors;
    std::vector<std::string> app_instances;
    std::vector<std::string> factories;
    std::vector<ModuleImport> imports;
    std::vector<std::string> bound_names;
    bool uses_router = false;
    bool imports_fastapi = false;
};

ModuleAnalysis analyze_module(std::string_view text);
bool is_python_identifier(std::string_view text);

}  // namespace tolvane::python::fastapi
