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

bool NameSet::insert(std::string_view name) {
    auto [it, added] = seen_.emplace(name);
    if (added) items_.emplace_back(name);
    return added;
}

namespace {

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

struct Scope {
    AppClass app_class;
    NameSet app_aliases;         // the app class imported by name
    NameSet app_module_aliases;  // the app class's module imported
    NameSet router_aliases;
    NameSet fastapi_aliases;     // the fastapi module imported
    NameSet imported;            // every name a from-import binds
    NameSet top_level;           // classes and functions defined at the top level
};

bool is_app_ref(const Tree& tree, uint32_t e, const Scope& s) {
    if (s.app_class.name.empty()) return false;
    return is_symbol_ref(tree, e, s.app_aliases, s.app_module_aliases, s.app_class.name);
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
                std::string bound = a.asname() != kNoNode ? std::string(tree.text(a.asname())) : name;
                out.bound_names.insert(bound);
                if (name == "fastapi") {
                    scope.fastapi_aliases.insert(bound);
                    out.imports_fastapi = true;
                }
                if (!scope.app_class.module.empty() && name == scope.app_class.module)
                    scope.app_module_aliases.insert(bound);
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
                if (module == "fastapi" && level == 0) {
                    out.imports_fastapi = true;
                    if (name == "APIRouter") scope.router_aliases.insert(bound);
                }
                if (level == 0 && module == scope.app_class.module && name == scope.app_class.name)
                    scope.app_aliases.insert(bound);
                if (name == "*") {
                    out.star_imports.push_back({bound, module, name, level});
                    continue;
                }
                scope.imported.insert(bound);
                if (level <= 1) out.imports.push_back({bound, module, name, level});
            }
        }
    }
}

void find_factories(const Tree& tree, ModuleAnalysis& out, Scope& scope) {
    for (uint32_t stmt : tree.list(module_body(tree))) {
        const Node& n = tree.node(stmt);
        if (n.kind == NodeKind::ClassDef) scope.top_level.insert(tree.text(syntax::ClassDefNode(n).name()));
        if (n.kind != NodeKind::FunctionDef) continue;
        syntax::FunctionDefNode def(n);
        scope.top_level.insert(tree.text(def.name()));
        out.functions.emplace_back(tree.text(def.name()));
        bool factory = def.returns() != kNoNode && is_app_ref(tree, def.returns(), scope);
        if (!factory) {
            for (uint32_t inner : tree.list(def.body())) {
                const Node& r = tree.node(inner);
                if (r.kind != NodeKind::Return) continue;
                uint32_t value = syntax::ReturnNode(r).value();
                if (value == kNoNode) continue;
                const Node& v = tree.node(value);
                if (v.kind == NodeKind::Call && is_app_ref(tree, syntax::CallNode(v).func(), scope)) {
                    factory = true;
                    break;
                }
            }
        }
        std::string name(tree.text(def.name()));
        if (factory) out.factories.push_back(name);
        out.bound_names.insert(name);
    }
}

void classify(const Tree& tree, uint32_t target, uint32_t value, ModuleAnalysis& out, const Scope& scope) {
    const Node& t = tree.node(target);
    if (t.kind != NodeKind::Name || value == kNoNode) return;
    const Node& v = tree.node(value);
    if (v.kind != NodeKind::Call) return;
    uint32_t func = syntax::CallNode(v).func();
    if (is_app_ref(tree, func, scope)) {
        out.app_instances.emplace_back(tree.text(target));
    } else if (is_router_ref(tree, func, scope)) {
        out.uses_router = true;
    } else {
        const Node& f = tree.node(func);
        if (f.kind != NodeKind::Name) return;
        std::string_view callee = tree.text(func);
        if (scope.imported.contains(callee) || scope.top_level.contains(callee))
            out.bound_to_calls.emplace_back(tree.text(target));
        for (const auto& factory : out.factories) {
            if (factory == callee) {
                out.app_instances.emplace_back(tree.text(target));
                return;
            }
        }
    }
}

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

void read_assignments(const Tree& tree, ModuleAnalysis& out, const Scope& scope) {
    for (uint32_t stmt : tree.list(module_body(tree))) {
        const Node& n = tree.node(stmt);
        if (n.kind == NodeKind::Assign) {
            syntax::AssignNode assign(n);
            for (uint32_t target : tree.list(assign.targets())) {
                if (tree.node(target).kind == NodeKind::Name) out.bound_names.insert(tree.text(target));
                classify(tree, target, assign.value(), out, scope);
                read_literals(tree, target, assign.value(), out);
            }
        } else if (n.kind == NodeKind::AnnAssign) {
            syntax::AnnAssignNode assign(n);
            if (tree.node(assign.target()).kind == NodeKind::Name) out.bound_names.insert(tree.text(assign.target()));
            if (assign.value() != kNoNode) classify(tree, assign.target(), assign.value(), out, scope);
            read_literals(tree, assign.target(), assign.value(), out);
        }
    }
}

// Names bound by statements directly in `body`, entering if and try blocks
// (a TYPE_CHECKING guard, an optional import) but no loop, with or function.
void collect_conditional_names(const Tree& tree, uint32_t body, NameSet& names) {
    // Explicit stack of statement lists, visited in source order.
    struct Frame {
        std::span<const uint32_t> stmts;
        std::size_t next;
    };
    std::vector<Frame> stack{{tree.list(body), 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.stmts.size()) {
            stack.pop_back();
            continue;
        }
        const Node& n = tree.node(f.stmts[f.next++]);
        std::vector<uint32_t> nested;  // bodies to enter, in order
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
            case NodeKind::If:
                nested = {syntax::IfNode(n).body(), syntax::IfNode(n).orelse()};
                break;
            case NodeKind::Try: {
                syntax::TryNode t(n);
                nested.push_back(t.body());
                for (uint32_t h : tree.list(t.handlers()))
                    nested.push_back(syntax::ExceptHandlerNode(tree.node(h)).body());
                nested.push_back(t.orelse());
                nested.push_back(t.finalbody());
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
        // Push in reverse so the first nested body is read first.
        for (auto it = nested.rbegin(); it != nested.rend(); ++it) {
            if (*it != kNoNode) stack.push_back({tree.list(*it), 0});
        }
    }
}

}  // namespace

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

bool star_exports(const ModuleAnalysis& analysis, std::string_view name) {
    if (analysis.all_names)
        return std::find(analysis.all_names->begin(), analysis.all_names->end(), name) != analysis.all_names->end();
    return !name.starts_with('_');
}

ModuleAnalysis analyze_module(std::string_view text, const AppClass& app_class) {
    ModuleAnalysis out;
    python_syntax::ParseResult parsed = python_syntax::parse_module(text);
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
    scope.app_class = app_class;
    read_imports(tree, out, scope);
    find_factories(tree, out, scope);
    out.uses_router = !scope.router_aliases.empty();
    read_assignments(tree, out, scope);
    collect_conditional_names(tree, module_body(tree), out.bound_names);
    return out;
}

}  // namespace tolvane::python::entrypoint
