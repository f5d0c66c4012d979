// The syntax tree: nodes in one arena, children referred to by index, lists
// stored in a shared pool. Offsets are byte positions into the source.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "support/python_syntax/token.h"

namespace tolvane::python_syntax {

inline constexpr uint32_t kNoNode = UINT32_MAX;

enum class NodeKind : uint8_t {
    // Statements.
    Module,         // a: statements
    FunctionDef,    // a: name, b: returns or kNoNode, c: body, d: decorators
    ClassDef,       // a: name, c: body, d: decorators
    Assign,         // a: targets, b: value
    AnnAssign,      // a: target, b: value or kNoNode, c: annotation
    AugAssign,      // a: target, b: value
    If,             // a: test, b: body, c: orelse (an elif is one nested If)
    For,            // a: target, b: iter, c: body, d: orelse
    While,          // a: test, b: body, c: orelse
    With,           // a: items (WithItem), b: body
    WithItem,       // a: context expression, b: target or kNoNode
    Try,            // a: body, b: handlers, c: orelse, d: finalbody
    ExceptHandler,  // a: type or kNoNode, b: name or kNoNode, c: body
    Match,          // a: subject, b: cases
    MatchCase,      // a: guard or kNoNode, b: body
    Return,         // a: value or kNoNode
    Delete,         // a: targets
    Raise,          // a: exc or kNoNode, b: cause or kNoNode
    Assert,         // a: test, b: msg or kNoNode
    Import,         // a: aliases
    ImportFrom,     // a: module parts (Name list), b: level, c: aliases
    Alias,          // a: dotted parts (Name list), b: asname or kNoNode; flag kStar for "*"
    Global,         // a: names
    Nonlocal,       // a: names
    ExprStmt,       // a: value
    TypeAlias,      // a: name, b: value
    Pass,
    Break,
    Continue,
    // Expressions.
    Name,
    Attribute,  // a: value, b: attribute Name
    Call,       // a: func, b: arguments
    Subscript,  // a: value, b: slice
    Starred,    // a: value
    Tuple,      // a: elements
    List,       // a: elements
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
    NamedExpr,  // a: target Name, b: value
    Await,
    Yield,
    YieldFrom,
    ListComp,
    SetComp,
    DictComp,
    GeneratorExp,
    Slice,
    Keyword,    // a: name or kNoNode (for **), b: value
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
    uint32_t a;
    uint32_t b;
    uint32_t c;
    uint32_t d;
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
// recovered, and every problem found is in `errors`.
ParseResult parse_module(std::string_view source);

}  // namespace tolvane::python_syntax
