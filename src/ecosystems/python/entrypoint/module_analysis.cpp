/*
 * Reads one Python module's syntax tree and records what entrypoint detection needs: imports, app
 * instances and factories, router use, string literals, bound names and launch calls.
 * analyze_module parses the text, keeps at most five parse errors with line and column spans, and
 * runs the readers in a fixed order over one Scope. Imports come first, since later steps resolve
 * names through the aliases and qualified names they record. Top-level functions come next and
 * become factories when they return an app. Then come assignments, which may call those factories,
 * then names bound inside if and try blocks. Last, every call in the tree is scanned for launch
 * strings.
 */
#include "ecosystems/python/entrypoint/module_analysis.h"

#include <algorithm>

#include "support/python_syntax/literal.h"
#include "support/text/line_index.h"
#include "support/unicode/unicode.h"

namespace tolvane::python::entrypoint {

using python_syntax::kNoNode;
using python_syntax::Node;
using python_syntax::NodeKind;
using python_syntax::Tree;
namespace syntax = python_syntax;

// items_ keeps first-insertion order while seen_ answers membership; a duplicate changes nothing
// and returns false.
bool NameSet::insert(std::string_view name) {
    auto [it, added] = seen_.emplace(name);
    if (added) items_.emplace_back(name);
    return added;
}

namespace {

// Later parse errors are dropped; analysis still runs over whatever tree the parser built.
constexpr std::size_t kMaxParseErrors = 5;

uint32_t module_body(const Tree& tree) { return syntax::ModuleNode(tree.node(tree.root)).statements(); }

// The dotted name of an alias, its parts joined with ".".
std::string dotted(const Tree& tree, uint32_t parts) {
    std::string out;
    for (uint32_t part : tree.list(parts)) {
        if (!out.empty()) out += '.';
        out += tree.text(part);
    }
    return out;
}

// Shared by the readers within one analyze_module call. read_imports and find_factories fill it;
// later steps only read it.
struct Scope {
    // The indexes stored in app_class_of and returned by app_ref point into this list.
    AppClasses app_classes;
    // What each name a top-level import binds stands for, dotted:
    // `import a.b` binds "a" to "a", `from a import b as c` "c" to "a.b".
    std::map<std::string, std::string, std::less<>> qualified;
    // Names bound to APIRouter by `from fastapi import APIRouter`, renamed or not.
    NameSet router_aliases;
    NameSet fastapi_aliases;     // the fastapi module imported
    NameSet imported;            // every name a from-import binds
    NameSet modules;             // every name a plain import binds
    NameSet top_level;           // classes and functions defined at the top level
    NameSet uvicorn_aliases;     // the uvicorn module imported
    NameSet launchers;           // uvicorn's run and Config imported by name
};

// What a dotted reference to an imported name stands for: "web.Application"
// after `from aiohttp import web` is "aiohttp.web.Application".
std::optional<std::string> qualify(std::string_view reference, const Scope& s) {
    // Only the part before the first dot is looked up, and the rest is appended unchanged. A
    // reference with no dot is looked up whole, since find gives npos. Example: "web.Application"
    // with web qualified as "aiohttp.web" gives "aiohttp.web.Application".
    std::string_view base = reference.substr(0, reference.find('.'));
    auto it = s.qualified.find(base);
    if (it == s.qualified.end()) return std::nullopt;
    return it->second + std::string(reference.substr(base.size()));
}

// The dotted text of a name or a chain of attributes on one.
std::optional<std::string> reference_text(const Tree& tree, uint32_t e) {
    std::vector<std::string_view> parts;
    // Walks inward from the outermost attribute, collecting names in reverse. "a.b.c" collects c
    // then b, reaches Name a, and rebuilds "a.b.c". A call or subscript at the base gives nothing.
    while (e != kNoNode && tree.node(e).kind == NodeKind::Attribute) {
        syntax::AttributeNode attribute(tree.node(e));
        parts.push_back(tree.text(attribute.attribute()));
        e = attribute.value();
    }
    if (e == kNoNode || tree.node(e).kind != NodeKind::Name) return std::nullopt;
    std::string out(tree.text(e));
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        out += '.';
        out += *it;
    }
    return out;
}

// The index of the app class a dotted reference names.
std::optional<size_t> app_class_named(std::string_view reference, const Scope& s) {
    std::optional<std::string> full = qualify(reference, s);
    if (!full) return std::nullopt;
    for (size_t i = 0; i < s.app_classes.size(); ++i) {
        const AppClass& c = s.app_classes[i];
        // The length check makes the match exact: class FastAPI in module fastapi matches
        // "fastapi.FastAPI" but not "fastapi.FastAPIx". The first matching class wins.
        if (full->size() == c.module.size() + 1 + c.name.size() && full->starts_with(c.module) &&
            (*full)[c.module.size()] == '.' && full->ends_with(c.name))
            return i;
    }
    return std::nullopt;
}

std::optional<size_t> app_ref(const Tree& tree, uint32_t e, const Scope& s) {
    // With no app classes to match, parsing the reference is skipped.
    if (s.app_classes.empty()) return std::nullopt;
    std::optional<std::string> reference = reference_text(tree, e);
    return reference ? app_class_named(*reference, s) : std::nullopt;
}

bool is_router_ref(const Tree& tree, uint32_t e, const Scope& s) {
    return is_symbol_ref(tree, e, s.router_aliases, s.fastapi_aliases, "APIRouter");
}

void read_imports(const Tree& tree, ModuleAnalysis& out, Scope& scope) {
    for (uint32_t stmt : tree.list(module_body(tree))) {
        const Node& n = tree.node(stmt);
        if (n.kind == NodeKind::Import) {
            for (uint32_t alias : tree.list(syntax::ImportNode(n).aliases())) {
                syntax::AliasNode a(tree.node(alias));
                std::string name = dotted(tree, a.parts());
                // `import a.b as c` binds c and qualifies it as "a.b"; a plain `import a.b`
                // records only a, qualified as itself.
                std::string bound = a.asname() != kNoNode ? std::string(tree.text(a.asname())) : name;
                out.bound_names.insert(bound);
                // `import a.b` binds `a`.
                std::string top = name.substr(0, name.find('.'));
                bool renamed = a.asname() != kNoNode;
                scope.modules.insert(renamed ? bound : top);
                scope.qualified.insert_or_assign(renamed ? bound : top, renamed ? name : top);
                out.imported_packages.insert(top);
                if (name == "fastapi") {
                    scope.fastapi_aliases.insert(bound);
                    out.imports_fastapi = true;
                }
                if (name == "uvicorn") scope.uvicorn_aliases.insert(bound);
            }
        } else if (n.kind == NodeKind::ImportFrom) {
            syntax::ImportFromNode from(n);
            std::string module = dotted(tree, from.module());
            uint32_t level = from.level();
            for (uint32_t alias : tree.list(from.aliases())) {
                syntax::AliasNode a(tree.node(alias));
                std::string name = a.is_star() ? "*" : dotted(tree, a.parts());
                std::string bound = a.asname() != kNoNode ? std::string(tree.text(a.asname())) : name;
                out.bound_names.insert(bound);
                // Only absolute from-imports of fastapi count; a relative module that happens to
                // be named fastapi does not.
                if (module == "fastapi" && level == 0) {
                    out.imports_fastapi = true;
                    if (name == "APIRouter") scope.router_aliases.insert(bound);
                }
                // Relative imports and star imports give no qualified name, so references through
                // them never resolve to an app class.
                if (level == 0 && name != "*") scope.qualified.insert_or_assign(bound, module + "." + name);
                if (level == 0) out.imported_packages.insert(module.substr(0, module.find('.')));
                if (level == 0 && module == "uvicorn" && (name == "run" || name == "Config"))
                    scope.launchers.insert(bound);
                // Star imports are listed separately and never enter imported, so calls to names
                // they bring in are not recorded in bound_to_calls.
                if (name == "*") {
                    out.star_imports.push_back({bound, module, name, level});
                    continue;
                }
                scope.imported.insert(bound);
                // Only absolute and single-dot relative imports are listed, but deeper relative
                // ones still bind their names above.
                if (level <= 1) out.imports.push_back({bound, module, name, level});
            }
        }
    }
}

// `-> "FastAPI"` names the class as `-> FastAPI` does.
std::optional<size_t> app_annotation(const Tree& tree, uint32_t e, const Scope& s) {
    // A string annotation is resolved like a name; an annotation that names no app class lets the
    // caller try the body.
    if (std::optional<size_t> c = app_ref(tree, e, s)) return c;
    std::optional<std::string> text = syntax::string_value(tree, e);
    if (!text || s.app_classes.empty()) return std::nullopt;
    return app_class_named(*text, s);
}

std::optional<size_t> app_call(const Tree& tree, uint32_t e, const Scope& s) {
    const Node& v = tree.node(e);
    if (v.kind != NodeKind::Call) return std::nullopt;
    return app_ref(tree, syntax::CallNode(v).func(), s);
}

// A body that returns a new app, directly or through a local it bound to one
// before: `app = FastAPI(); ...; return app`.
std::optional<size_t> returns_app(const Tree& tree, uint32_t body, const Scope& s) {
    // Scans only the body's own statements, in order. An assignment of an app call records the
    // local's class, and a later `return name` yields it. A return that yields no app does not end
    // the scan, so a later return can still match.
    std::map<std::string, size_t, std::less<>> locals;
    for (uint32_t inner : tree.list(body)) {
        const Node& r = tree.node(inner);
        if (r.kind == NodeKind::Assign) {
            syntax::AssignNode assign(r);
            std::optional<size_t> c = app_call(tree, assign.value(), s);
            if (!c) continue;
            for (uint32_t target : tree.list(assign.targets()))
                if (tree.node(target).kind == NodeKind::Name)
                    locals.insert_or_assign(std::string(tree.text(target)), *c);
        } else if (r.kind == NodeKind::AnnAssign) {
            syntax::AnnAssignNode assign(r);
            if (assign.value() == kNoNode || tree.node(assign.target()).kind != NodeKind::Name) continue;
            if (std::optional<size_t> c = app_call(tree, assign.value(), s))
                locals.insert_or_assign(std::string(tree.text(assign.target())), *c);
        } else if (r.kind == NodeKind::Return) {
            uint32_t value = syntax::ReturnNode(r).value();
            if (value == kNoNode) continue;
            if (std::optional<size_t> c = app_call(tree, value, s)) return c;
            if (tree.node(value).kind != NodeKind::Name) continue;
            if (auto it = locals.find(tree.text(value)); it != locals.end()) return it->second;
        }
    }
    return std::nullopt;
}

void find_factories(const Tree& tree, ModuleAnalysis& out, Scope& scope) {
    for (uint32_t stmt : tree.list(module_body(tree))) {
        const Node& n = tree.node(stmt);
        // Classes enter top_level so a call to them counts in bound_to_calls; they are not
        // factories.
        if (n.kind == NodeKind::ClassDef) scope.top_level.insert(tree.text(syntax::ClassDefNode(n).name()));
        if (n.kind != NodeKind::FunctionDef) continue;
        syntax::FunctionDefNode def(n);
        scope.top_level.insert(tree.text(def.name()));
        out.functions.emplace_back(tree.text(def.name()));
        // The async flag is what lets server_start leave a coroutine factory uncalled.
        if (n.flags & syntax::kAsync) out.coroutine_functions.insert(tree.text(def.name()));
        std::optional<size_t> app_class;
        // The annotation is tried first; the body is searched only when it names no app class.
        if (def.returns() != kNoNode) app_class = app_annotation(tree, def.returns(), scope);
        if (!app_class) app_class = returns_app(tree, def.body(), scope);
        std::string name(tree.text(def.name()));
        if (app_class) {
            out.factories.push_back(name);
            out.app_class_of.insert_or_assign(name, *app_class);
        }
        out.bound_names.insert(name);
    }
}

// Only `name = call(...)` is classified. An app class call makes an app instance, and an APIRouter
// call marks router use. A call through an imported module's attribute, or to an imported or
// top-level name, goes to bound_to_calls. A call to a known factory also makes an app instance
// with the factory's class.
void classify(const Tree& tree, uint32_t target, uint32_t value, ModuleAnalysis& out, const Scope& scope) {
    const Node& t = tree.node(target);
    if (t.kind != NodeKind::Name || value == kNoNode) return;
    const Node& v = tree.node(value);
    if (v.kind != NodeKind::Call) return;
    uint32_t func = syntax::CallNode(v).func();
    std::string name(tree.text(target));
    if (std::optional<size_t> app_class = app_ref(tree, func, scope)) {
        out.app_instances.push_back(name);
        out.app_class_of.insert_or_assign(std::move(name), *app_class);
    } else if (is_router_ref(tree, func, scope)) {
        out.uses_router = true;
    } else {
        const Node& f = tree.node(func);
        if (f.kind == NodeKind::Attribute) {
            // A helper reached through an imported module, aliased or not:
            // `w.get_wsgi_application()`, `django.core.wsgi.get_wsgi_application()`.
            uint32_t base = func;
            // Walks down to the base of a chain such as django.core.wsgi.get_wsgi_application to
            // check that it starts at an imported module.
            while (tree.node(base).kind == NodeKind::Attribute)
                base = python_syntax::AttributeNode(tree.node(base)).value();
            if (tree.node(base).kind == NodeKind::Name && scope.modules.contains(tree.text(base)))
                out.bound_to_calls.push_back(name);
            return;
        }
        if (f.kind != NodeKind::Name) return;
        std::string_view callee = tree.text(func);
        if (scope.imported.contains(callee) || scope.top_level.contains(callee)) out.bound_to_calls.push_back(name);
        // Factories were found before assignments, so `app = create_app()` resolves here.
        // Requiring the callee to be a factory keeps a call on an app instance, such as `x =
        // app()`, from making a new instance.
        if (auto factory = out.app_class_of.find(callee);
            factory != out.app_class_of.end() && std::find(out.factories.begin(), out.factories.end(), callee) !=
                                                     out.factories.end()) {
            size_t app_class = factory->second;
            out.app_instances.push_back(name);
            out.app_class_of.insert_or_assign(std::move(name), app_class);
        }
    }
}

// Any element that is not a string makes the whole list nothing.
std::optional<std::vector<std::string>> string_list(const Tree& tree, uint32_t value) {
    const Node& v = tree.node(value);
    if (v.kind != NodeKind::List && v.kind != NodeKind::Tuple) return std::nullopt;
    std::vector<std::string> out;
    for (uint32_t element : tree.list(v.a)) {
        std::optional<std::string> s = python_syntax::string_value(tree, element);
        if (!s) return std::nullopt;
        out.push_back(std::move(*s));
    }
    return out;
}

// `NAME = "text"` and `__all__ = [...]`; a later plain assignment of anything
// else to the name forgets what an earlier one said.
void read_literals(const Tree& tree, uint32_t target, uint32_t value, ModuleAnalysis& out) {
    // An __all__ that is not a list or tuple of strings becomes nothing, so star_exports falls
    // back to the underscore rule.
    if (tree.node(target).kind != NodeKind::Name || value == kNoNode) return;
    std::string_view name = tree.text(target);
    if (name == "__all__") {
        out.all_names = string_list(tree, value);
        return;
    }
    if (std::optional<std::string> s = python_syntax::string_value(tree, value))
        out.string_constants.insert_or_assign(std::string(name), std::move(*s));
    else if (auto it = out.string_constants.find(name); it != out.string_constants.end())
        out.string_constants.erase(it);
}

// Visits the statements of `body` in source order, entering if and try
// blocks (a settings switch, a TYPE_CHECKING guard, an optional import) but
// no loop, with or function; `nested` for those inside a block.
template <class Visit>
void for_each_module_statement(const Tree& tree, uint32_t body, Visit visit) {
    // Explicit stack of statement lists: nesting depth is the input's.
    struct Frame {
        std::span<const uint32_t> stmts;
        std::size_t next;
    };
    // Each frame is a statement list and the index of its next statement; the loop ends when every
    // list is read.
    std::vector<Frame> stack{{tree.list(body), 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.stmts.size()) {
            stack.pop_back();
            continue;
        }
        uint32_t stmt = f.stmts[f.next++];
        // Depth above one means the statement sits inside an if or try block.
        visit(stmt, stack.size() > 1);
        const Node& n = tree.node(stmt);
        std::vector<uint32_t> nested;  // bodies to enter, in order
        if (n.kind == NodeKind::If) {
            nested = {syntax::IfNode(n).body(), syntax::IfNode(n).orelse()};
        } else if (n.kind == NodeKind::Try) {
            syntax::TryNode t(n);
            nested.push_back(t.body());
            for (uint32_t h : tree.list(t.handlers())) nested.push_back(syntax::ExceptHandlerNode(tree.node(h)).body());
            nested.push_back(t.orelse());
            nested.push_back(t.finalbody());
        }
        // Push in reverse so the first nested body is read first.
        for (auto it = nested.rbegin(); it != nested.rend(); ++it) {
            // Absent bodies, such as an if with no else, are skipped.
            if (*it != kNoNode) stack.push_back({tree.list(*it), 0});
        }
    }
}

// Top-level assignments bind names and literals; those inside if and try
// blocks may still bind the app (`app = FastAPI(...)` in each branch).
void read_assignments(const Tree& tree, ModuleAnalysis& out, const Scope& scope) {
    // Nested assignments are only classified, so an app bound in a branch is found. Bound names
    // and literals come only from top-level statements, leaving conditional ones to
    // collect_conditional_names.
    for_each_module_statement(tree, module_body(tree), [&](uint32_t stmt, bool nested) {
        const Node& n = tree.node(stmt);
        if (n.kind == NodeKind::Assign) {
            syntax::AssignNode assign(n);
            for (uint32_t target : tree.list(assign.targets())) {
                classify(tree, target, assign.value(), out, scope);
                if (nested) continue;
                if (tree.node(target).kind == NodeKind::Name) out.bound_names.insert(tree.text(target));
                read_literals(tree, target, assign.value(), out);
            }
        } else if (n.kind == NodeKind::AnnAssign) {
            syntax::AnnAssignNode assign(n);
            if (assign.value() != kNoNode) classify(tree, assign.target(), assign.value(), out, scope);
            // Returning from the visitor skips the rest for this statement only, as the continue
            // does for Assign targets.
            if (nested) return;
            if (tree.node(assign.target()).kind == NodeKind::Name) out.bound_names.insert(tree.text(assign.target()));
            read_literals(tree, assign.target(), assign.value(), out);
        }
    });
}

// Names bound by the statements for_each_module_statement visits.
void collect_conditional_names(const Tree& tree, uint32_t body, NameSet& names) {
    // Visits the top level as well as if and try blocks. An import without an alias binds its
    // first part: `import a.b` yields a.
    for_each_module_statement(tree, body, [&](uint32_t stmt, bool) {
        const Node& n = tree.node(stmt);
        switch (n.kind) {
            case NodeKind::FunctionDef:
                names.insert(tree.text(syntax::FunctionDefNode(n).name()));
                break;
            case NodeKind::ClassDef:
                names.insert(tree.text(syntax::ClassDefNode(n).name()));
                break;
            case NodeKind::Assign:
                for (uint32_t target : tree.list(syntax::AssignNode(n).targets())) {
                    if (tree.node(target).kind == NodeKind::Name) names.insert(tree.text(target));
                }
                break;
            case NodeKind::AnnAssign: {
                uint32_t target = syntax::AnnAssignNode(n).target();
                if (tree.node(target).kind == NodeKind::Name) names.insert(tree.text(target));
                break;
            }
            case NodeKind::Import:
                for (uint32_t alias : tree.list(syntax::ImportNode(n).aliases())) {
                    syntax::AliasNode a(tree.node(alias));
                    if (a.asname() != kNoNode) {
                        names.insert(tree.text(a.asname()));
                    } else if (!tree.list(a.parts()).empty()) {
                        names.insert(tree.text(tree.list(a.parts())[0]));
                    }
                }
                break;
            case NodeKind::ImportFrom:
                for (uint32_t alias : tree.list(syntax::ImportFromNode(n).aliases())) {
                    syntax::AliasNode a(tree.node(alias));
                    if (a.is_star()) continue;
                    if (a.asname() != kNoNode)
                        names.insert(tree.text(a.asname()));
                    else
                        names.insert(dotted(tree, a.parts()));
                }
                break;
            default:
                break;
        }
    });
}

// A bare name counts only when it is uvicorn's run or Config imported by name. An attribute counts
// on a module literally named uvicorn, even without a top-level import, or on a top-level uvicorn
// alias.
bool is_launcher(const Tree& tree, uint32_t func, const Scope& scope) {
    const Node& f = tree.node(func);
    if (f.kind == NodeKind::Name) return scope.launchers.contains(tree.text(func));
    if (f.kind != NodeKind::Attribute) return false;
    syntax::AttributeNode attribute(f);
    std::string_view name = tree.text(attribute.attribute());
    if (name != "run" && name != "Config") return false;
    const Node& v = tree.node(attribute.value());
    if (v.kind != NodeKind::Name) return false;
    // An import inside a function binds the module by its own name.
    std::string_view module = tree.text(attribute.value());
    return module == "uvicorn" || scope.uvicorn_aliases.contains(module);
}

// Calls are found wherever they are, `if __name__ == "__main__":` and
// `def main():` included: that is where launch code lives.
void find_launch_strings(const Tree& tree, ModuleAnalysis& out, const Scope& scope) {
    std::vector<uint32_t> calls;
    // Walks every node in the tree, not only module statements, so calls inside functions and `if
    // __name__` blocks are seen.
    for (uint32_t i = 0; i < tree.nodes.size(); ++i) {
        const Node& n = tree.nodes[i];
        if (n.kind != NodeKind::Call) continue;
        uint32_t func = syntax::CallNode(n).func();
        if (is_launcher(tree, func, scope)) calls.push_back(i);
        // Any `.launch(...)` call sets calls_launch, whatever its receiver.
        if (tree.node(func).kind == NodeKind::Attribute &&
            tree.text(syntax::AttributeNode(tree.node(func)).attribute()) == "launch")
            out.calls_launch = true;
        if (std::optional<std::string> callee = reference_text(tree, func)) {
            // An import inside a function leaves the module's own name.
            std::optional<std::string> full = qualify(*callee, scope);
            // A resolvable name must qualify to aiohttp.web.run_app exactly; an unresolved one is
            // accepted in its literal web.run_app or aiohttp.web.run_app forms.
            if (full ? *full == "aiohttp.web.run_app" : *callee == "web.run_app" || *callee == "aiohttp.web.run_app")
                out.runs_aiohttp_app = true;
        }
    }
    // Node indexes need not follow source order, so calls are sorted by span to keep
    // launch_strings in source order.
    std::sort(calls.begin(), calls.end(), [&](uint32_t a, uint32_t b) {
        const Node& x = tree.node(a);
        const Node& y = tree.node(b);
        return x.start != y.start ? x.start < y.start : x.end < y.end;
    });
    for (uint32_t call : calls) {
        uint32_t app = kNoNode;
        bool factory = false;
        bool first_positional = true;
        // The app is the first positional argument or the app= keyword. A starred first positional
        // gives none, and factory counts only as the literal True.
        for (uint32_t arg : tree.list(syntax::CallNode(tree.node(call)).arguments())) {
            const Node& a = tree.node(arg);
            if (a.kind == NodeKind::Keyword) {
                syntax::KeywordNode k(a);
                if (k.name() == kNoNode) continue;
                std::string_view key = tree.text(k.name());
                if (key == "app" && app == kNoNode) app = k.value();
                if (key == "factory")
                    factory = tree.node(k.value()).kind == NodeKind::Constant && tree.text(k.value()) == "True";
            } else if (first_positional) {
                first_positional = false;
                if (a.kind != NodeKind::Starred) app = arg;
            }
        }
        if (app == kNoNode) continue;
        std::optional<std::string> target = syntax::string_value(tree, app);
        // Only strings with a colon are kept. Example: uvicorn.run("main:app", factory=True)
        // yields ("main:app", true), while uvicorn.run(app) yields nothing.
        if (target && target->find(':') != std::string::npos) out.launch_strings.push_back({std::move(*target), factory});
    }
}

}  // namespace

// A bare name must be one of aliases. An attribute must be `module.symbol` with the module name
// among module_aliases. kNoNode and other expressions give false.
bool is_symbol_ref(const Tree& tree, uint32_t expression, const NameSet& aliases, const NameSet& module_aliases,
                   std::string_view symbol) {
    if (expression == kNoNode) return false;
    const Node& e = tree.node(expression);
    if (e.kind == NodeKind::Name) return aliases.contains(tree.text(expression));
    if (e.kind != NodeKind::Attribute) return false;
    python_syntax::AttributeNode attribute(e);
    if (tree.text(attribute.attribute()) != symbol) return false;
    const Node& v = tree.node(attribute.value());
    return v.kind == NodeKind::Name && module_aliases.contains(tree.text(attribute.value()));
}

// Decodes UTF-8 one code point at a time; empty text or an invalid sequence (length 0) fails. The
// first code point must be alphabetic or an underscore, and later ones may also be numeric.
// Example: "app1" passes and "1app" fails.
bool is_python_identifier(std::string_view text) {
    if (text.empty()) return false;
    std::size_t i = 0;
    bool first = true;
    while (i < text.size()) {
        uint32_t cp;
        std::size_t len = unicode::decode_utf8(text, i, cp);
        if (len == 0) return false;
        bool ok = cp == '_' || unicode::is_alphabetic(cp) || (!first && unicode::is_numeric(cp));
        if (!ok) return false;
        first = false;
        i += len;
    }
    return true;
}

// A readable __all__ decides alone. Without one, every name not starting with an underscore is
// exported.
bool star_exports(const ModuleAnalysis& analysis, std::string_view name) {
    if (analysis.all_names)
        return std::find(analysis.all_names->begin(), analysis.all_names->end(), name) != analysis.all_names->end();
    return !name.starts_with('_');
}

ModuleAnalysis analyze_module(std::string_view text, AppClasses app_classes, Work* work) {
    ModuleAnalysis out;
    python_syntax::ParseResult parsed = python_syntax::parse_module(text, work);
    if (!parsed.errors.empty()) {
        text::LineIndex lines(text);
        for (std::size_t i = 0; i < parsed.errors.size() && i < kMaxParseErrors; ++i) {
            const auto& e = parsed.errors[i];
            text::LineCol s = lines.locate(e.start);
            text::LineCol t = lines.locate(e.end);
            out.parse_errors.push_back({e.message, Span{s.line, s.column, t.line, t.column}});
        }
    }
    const Tree& tree = parsed.tree;
    Scope scope;
    scope.app_classes = app_classes;
    read_imports(tree, out, scope);
    find_factories(tree, out, scope);
    // Set from imports before assignments run, so classify can only turn it on, never off.
    out.uses_router = !scope.router_aliases.empty();
    read_assignments(tree, out, scope);
    // Adds names bound at the top level and inside if and try blocks, including function and class
    // names, to what the readers already bound.
    collect_conditional_names(tree, module_body(tree), out.bound_names);
    find_launch_strings(tree, out, scope);
    return out;
}

}  // namespace tolvane::python::entrypoint
