// The syntax tree: nodes in one arena, children referred to by index, lists
// stored in a shared pool. Offsets are byte positions into the source.
#pragma once

#include <cassert>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "support/python_syntax/token.h"

namespace tolvane::python_syntax {

inline constexpr uint32_t kNoNode = UINT32_MAX;

enum class NodeKind : uint8_t {
    // Statements.
    Module,
    FunctionDef,
    ClassDef,
    Assign,
    AnnAssign,
    AugAssign,
    If,  // an elif is one nested If
    For,
    While,
    With,
    WithItem,
    Try,
    ExceptHandler,
    Match,
    MatchCase,
    Return,
    Delete,
    Raise,
    Assert,
    Import,
    ImportFrom,
    Alias,
    Global,
    Nonlocal,
    ExprStmt,
    TypeAlias,
    Pass,
    Break,
    Continue,
    // Expressions.
    Name,
    Attribute,
    Call,
    Subscript,
    Starred,
    Tuple,
    List,
    Set,
    Dict,
    Constant,   // numbers, strings, bytes, True, False, None, Ellipsis
    FString,    // f-strings and t-strings, with any concatenated parts
    BoolOp,
    BinOp,
    UnaryOp,
    Compare,
    Lambda,
    IfExp,
    NamedExpr,
    Await,
    Yield,
    YieldFrom,
    ListComp,
    SetComp,
    DictComp,
    GeneratorExp,
    Slice,
    Keyword,
    Error,      // what could not be parsed
};

// Node flags.
inline constexpr uint8_t kParenthesized = 1;
inline constexpr uint8_t kAsync = 2;
inline constexpr uint8_t kStar = 4;  // except*, from m import *, starred keyword
inline constexpr uint8_t kBytes = 8;   // a bytes literal Constant
inline constexpr uint8_t kString = 16; // a str literal Constant

struct Node {
    NodeKind kind;
    uint8_t flags;
    uint32_t start;
    uint32_t end;
    // What these hold depends on the kind: read them through the kind's view
    // below. The parser fills them in the views' order.
    uint32_t a;
    uint32_t b;
    uint32_t c;
    uint32_t d;
};

// A node read as one of `Kinds`, its fields by name. Fields are node indices
// (kNoNode where optional) or list references for Tree::list.
template <NodeKind... Kinds>
struct NodeView {
    const Node& node;
    explicit NodeView(const Node& n) : node(n) { assert(((n.kind == Kinds) || ...)); }
};

struct ModuleNode : NodeView<NodeKind::Module> {
    using NodeView::NodeView;
    uint32_t statements() const { return node.a; }
};

struct FunctionDefNode : NodeView<NodeKind::FunctionDef> {
    using NodeView::NodeView;
    uint32_t name() const { return node.a; }
    uint32_t returns() const { return node.b; }  // or kNoNode
    uint32_t body() const { return node.c; }
    uint32_t decorators() const { return node.d; }
};

struct ClassDefNode : NodeView<NodeKind::ClassDef> {
    using NodeView::NodeView;
    uint32_t name() const { return node.a; }
    uint32_t body() const { return node.c; }
    uint32_t decorators() const { return node.d; }
};

struct AssignNode : NodeView<NodeKind::Assign> {
    using NodeView::NodeView;
    uint32_t targets() const { return node.a; }
    uint32_t value() const { return node.b; }
};

struct AnnAssignNode : NodeView<NodeKind::AnnAssign> {
    using NodeView::NodeView;
    uint32_t target() const { return node.a; }
    uint32_t value() const { return node.b; }  // or kNoNode
    uint32_t annotation() const { return node.c; }
};

struct AugAssignNode : NodeView<NodeKind::AugAssign> {
    using NodeView::NodeView;
    uint32_t target() const { return node.a; }
    uint32_t value() const { return node.b; }
};

struct IfNode : NodeView<NodeKind::If> {
    using NodeView::NodeView;
    uint32_t test() const { return node.a; }
    uint32_t body() const { return node.b; }
    uint32_t orelse() const { return node.c; }
};

struct ForNode : NodeView<NodeKind::For> {
    using NodeView::NodeView;
    uint32_t target() const { return node.a; }
    uint32_t iter() const { return node.b; }
    uint32_t body() const { return node.c; }
    uint32_t orelse() const { return node.d; }
};

struct WhileNode : NodeView<NodeKind::While> {
    using NodeView::NodeView;
    uint32_t test() const { return node.a; }
    uint32_t body() const { return node.b; }
    uint32_t orelse() const { return node.c; }
};

struct WithNode : NodeView<NodeKind::With> {
    using NodeView::NodeView;
    uint32_t items() const { return node.a; }  // WithItem nodes
    uint32_t body() const { return node.b; }
};

struct WithItemNode : NodeView<NodeKind::WithItem> {
    using NodeView::NodeView;
    uint32_t context() const { return node.a; }
    uint32_t target() const { return node.b; }  // or kNoNode
};

struct TryNode : NodeView<NodeKind::Try> {
    using NodeView::NodeView;
    uint32_t body() const { return node.a; }
    uint32_t handlers() const { return node.b; }  // ExceptHandler nodes
    uint32_t orelse() const { return node.c; }
    uint32_t finalbody() const { return node.d; }
};

struct ExceptHandlerNode : NodeView<NodeKind::ExceptHandler> {
    using NodeView::NodeView;
    uint32_t type() const { return node.a; }  // or kNoNode
    uint32_t name() const { return node.b; }  // or kNoNode
    uint32_t body() const { return node.c; }
};

struct MatchNode : NodeView<NodeKind::Match> {
    using NodeView::NodeView;
    uint32_t subject() const { return node.a; }
    uint32_t cases() const { return node.b; }  // MatchCase nodes
};

struct MatchCaseNode : NodeView<NodeKind::MatchCase> {
    using NodeView::NodeView;
    uint32_t guard() const { return node.a; }  // or kNoNode
    uint32_t body() const { return node.b; }
};

struct ReturnNode : NodeView<NodeKind::Return> {
    using NodeView::NodeView;
    uint32_t value() const { return node.a; }  // or kNoNode
};

struct DeleteNode : NodeView<NodeKind::Delete> {
    using NodeView::NodeView;
    uint32_t targets() const { return node.a; }
};

struct RaiseNode : NodeView<NodeKind::Raise> {
    using NodeView::NodeView;
    uint32_t exc() const { return node.a; }    // or kNoNode
    uint32_t cause() const { return node.b; }  // or kNoNode
};

struct AssertNode : NodeView<NodeKind::Assert> {
    using NodeView::NodeView;
    uint32_t test() const { return node.a; }
    uint32_t msg() const { return node.b; }  // or kNoNode
};

struct ImportNode : NodeView<NodeKind::Import> {
    using NodeView::NodeView;
    uint32_t aliases() const { return node.a; }  // Alias nodes
};

struct ImportFromNode : NodeView<NodeKind::ImportFrom> {
    using NodeView::NodeView;
    uint32_t module() const { return node.a; }  // Name nodes, one per dotted part
    uint32_t level() const { return node.b; }   // the number of leading dots, not a node
    uint32_t aliases() const { return node.c; }  // Alias nodes
};

struct AliasNode : NodeView<NodeKind::Alias> {
    using NodeView::NodeView;
    uint32_t parts() const { return node.a; }   // Name nodes, one per dotted part
    uint32_t asname() const { return node.b; }  // or kNoNode
    bool is_star() const { return node.flags & kStar; }  // "from m import *"
};

// Global and Nonlocal.
struct NamesNode : NodeView<NodeKind::Global, NodeKind::Nonlocal> {
    using NodeView::NodeView;
    uint32_t names() const { return node.a; }
};

struct ExprStmtNode : NodeView<NodeKind::ExprStmt> {
    using NodeView::NodeView;
    uint32_t value() const { return node.a; }
};

struct TypeAliasNode : NodeView<NodeKind::TypeAlias> {
    using NodeView::NodeView;
    uint32_t name() const { return node.a; }
    uint32_t value() const { return node.b; }
};

struct AttributeNode : NodeView<NodeKind::Attribute> {
    using NodeView::NodeView;
    uint32_t value() const { return node.a; }
    uint32_t attribute() const { return node.b; }  // a Name
};

struct CallNode : NodeView<NodeKind::Call> {
    using NodeView::NodeView;
    uint32_t func() const { return node.a; }
    uint32_t arguments() const { return node.b; }
};

struct SubscriptNode : NodeView<NodeKind::Subscript> {
    using NodeView::NodeView;
    uint32_t value() const { return node.a; }
    uint32_t slice() const { return node.b; }
};

struct StarredNode : NodeView<NodeKind::Starred> {
    using NodeView::NodeView;
    uint32_t value() const { return node.a; }
};

// Tuple and List.
struct SequenceNode : NodeView<NodeKind::Tuple, NodeKind::List> {
    using NodeView::NodeView;
    uint32_t elements() const { return node.a; }
};

struct NamedExprNode : NodeView<NodeKind::NamedExpr> {
    using NodeView::NodeView;
    uint32_t target() const { return node.a; }  // a Name
    uint32_t value() const { return node.b; }
};

struct KeywordNode : NodeView<NodeKind::Keyword> {
    using NodeView::NodeView;
    uint32_t name() const { return node.a; }  // kNoNode for **
    uint32_t value() const { return node.b; }
};

struct IfExpNode : NodeView<NodeKind::IfExp> {
    using NodeView::NodeView;
    uint32_t body() const { return node.a; }
    uint32_t test() const { return node.b; }
    uint32_t orelse() const { return node.c; }
};

struct LambdaNode : NodeView<NodeKind::Lambda> {
    using NodeView::NodeView;
    uint32_t body() const { return node.a; }
};

struct UnaryOpNode : NodeView<NodeKind::UnaryOp> {
    using NodeView::NodeView;
    uint32_t operand() const { return node.a; }
};

// BoolOp, BinOp and Compare: a chain of operators nests to the left.
struct BinaryNode : NodeView<NodeKind::BoolOp, NodeKind::BinOp, NodeKind::Compare> {
    using NodeView::NodeView;
    uint32_t left() const { return node.a; }
    uint32_t right() const { return node.b; }
};

// Await, Yield and YieldFrom.
struct ValueNode : NodeView<NodeKind::Await, NodeKind::Yield, NodeKind::YieldFrom> {
    using NodeView::NodeView;
    uint32_t value() const { return node.a; }  // or kNoNode for a bare yield
};

struct SliceNode : NodeView<NodeKind::Slice> {
    using NodeView::NodeView;
    uint32_t lower() const { return node.a; }  // each of the three or kNoNode
    uint32_t upper() const { return node.b; }
    uint32_t step() const { return node.c; }
};

struct ComprehensionNode
    : NodeView<NodeKind::ListComp, NodeKind::SetComp, NodeKind::DictComp, NodeKind::GeneratorExp> {
    using NodeView::NodeView;
    uint32_t element() const { return node.a; }  // the key of a DictComp
};

struct Tree {
    std::string_view source;
    std::vector<Node> nodes;
    // Lists: pool[i] is the length, followed by that many node indices.
    // Index 0 is the empty list.
    std::vector<uint32_t> pool{0};
    uint32_t root = kNoNode;

    const Node& node(uint32_t i) const { return nodes[i]; }
    std::span<const uint32_t> list(uint32_t ref) const { return {pool.data() + ref + 1, pool[ref]}; }
    std::string_view text(uint32_t i) const {
        const Node& n = nodes[i];
        return source.substr(n.start, n.end - n.start);
    }
};

struct ParseResult {
    Tree tree;
    // In source order; at most one per offset.
    std::vector<SyntaxError> errors;
};

// Parses a whole module. Never fails: the tree holds whatever could be
// recovered, and the earliest problems found are in `errors`. `work`, when
// given, is ticked as the tokens are read, for the cancellation check.
ParseResult parse_module(std::string_view source, Work* work = nullptr);

}  // namespace tolvane::python_syntax
