// Reads one Python module's syntax tree and reports what it binds at module
// level, which names hold an application of a framework (FastAPI unless told
// otherwise), which top-level functions build one, and its
// "from ... import ..." statements. Runs no code.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/records.h"
#include "support/python_syntax/tree.h"

namespace tolvane {
class Work;
}

namespace tolvane::python::entrypoint {

// Names in first-insertion order, with constant-time membership.
class NameSet {
public:
    bool insert(std::string_view name);
    bool contains(std::string_view name) const { return seen_.count(std::string(name)) != 0; }
    bool empty() const { return items_.empty(); }
    const std::vector<std::string>& items() const { return items_; }

private:
    std::vector<std::string> items_;
    std::unordered_set<std::string> seen_;
};

struct ModuleImport {
    std::string bound;   // the alias, or the imported name
    std::string module;  // dotted as written; empty for "from . import x"
    std::string name;    // the imported name
    uint32_t level = 0;  // leading dots
    bool operator==(const ModuleImport&) const = default;
};

// A class whose instances are a framework's application, as its dotted
// module and name (`fastapi.FastAPI`, `falcon.asgi.App`), and how a server
// runs such an instance: "asgi", "wsgi" or "aiohttp". A module binds it by
// `from module import name`, by importing the module or a parent of it, or
// by a factory that returns one. Without classes, only calls of helper
// factories bind an application (see `bound_to_calls`).
struct AppClass {
    std::string_view module;
    std::string_view name;
    std::string_view kind = "asgi";
};
using AppClasses = std::span<const AppClass>;
inline constexpr AppClass kFastAPIApp[] = {{"fastapi", "FastAPI", "asgi"}};
inline constexpr AppClass kFlaskApp[] = {{"flask", "Flask", "wsgi"}};
inline constexpr AppClasses kNoAppClass{};

// A server started by import string in the module's own code:
// `uvicorn.run("pkg.mod:app")`, `uvicorn.Config(app="...", factory=True)`.
struct LaunchString {
    std::string target;  // as written; holds a ":"
    bool is_factory = false;
    bool operator==(const LaunchString&) const = default;
};

struct ModuleAnalysis {
    // The first five syntax errors, in source order.
    std::vector<std::pair<std::string, Span>> parse_errors;
    std::vector<std::string> app_instances;
    std::vector<std::string> factories;
    // The index among the classes asked about of the class each instance
    // and factory is of; the last binding of a name decides.
    std::map<std::string, size_t, std::less<>> app_class_of;
    // Every top-level function definition, in source order, and the
    // `async def` ones among them.
    std::vector<std::string> functions;
    NameSet coroutine_functions;
    std::vector<ModuleImport> imports;
    NameSet bound_names;
    // Names bound at module level to a call of a from-imported name or of a
    // class or function defined at the top level: how WSGI modules build
    // their app (`application = get_wsgi_application()`).
    std::vector<std::string> bound_to_calls;
    // `from m import *` statements (name "*"), in source order, any level.
    std::vector<ModuleImport> star_imports;
    // `__all__` when it is assigned a list or tuple of string literals.
    std::optional<std::vector<std::string>> all_names;
    // Module-level `NAME = "literal"` assignments; the last one counts.
    std::map<std::string, std::string, std::less<>> string_constants;
    // Anywhere in the module, functions included, in source order.
    std::vector<LaunchString> launch_strings;
    // Top-level packages the module's own top-level statements import:
    // "streamlit" for `import streamlit as st`.
    NameSet imported_packages;
    // Anywhere in the module: a call of aiohttp's `web.run_app`, and of a
    // `.launch()` method (how a Gradio app starts itself).
    bool runs_aiohttp_app = false;
    bool calls_launch = false;
    bool uses_router = false;
    bool imports_fastapi = false;
};

ModuleAnalysis analyze_module(std::string_view text, AppClasses app_classes = kFastAPIApp, Work* work = nullptr);

// Whether `from module import *` binds `name`: listed in `__all__` when there
// is one, else any name without a leading underscore.
bool star_exports(const ModuleAnalysis& analysis, std::string_view name);

// A name in `aliases`, or `module.symbol` with `module` in `module_aliases`.
bool is_symbol_ref(const python_syntax::Tree& tree, uint32_t expression, const NameSet& aliases,
                   const NameSet& module_aliases, std::string_view symbol);

// "_", ASCII letters and Alphabetic characters first; then also ASCII
// digits and numeric characters. Keywords are not rejected.
bool is_python_identifier(std::string_view text);

}  // namespace tolvane::python::entrypoint
