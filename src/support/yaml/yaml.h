// YAML documents as our own small value tree. Only yaml.cpp sees libyaml,
// and only its event API: the tree is built here, so alias expansion, merge
// keys and nesting are bounded by us and charged to the scan's work.
//
// Scalars stay text (the readers decide what a port or a command is), except
// that a plain empty, "~" or "null" scalar is null, as YAML 1.2 resolves it,
// and so is one tagged !!null (one tagged !!str never is). Other tags are
// not resolved; "<<" merges as YAML 1.1 documents and Compose files use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {
class Work;
}

namespace tolvane::yaml {

enum class Kind : uint8_t { Null, Scalar, Sequence, Mapping };

struct Value {
    Kind kind = Kind::Null;
    // A scalar's text.
    std::string text;
    // Where the node starts, from 1.
    uint32_t line = 0;
    uint32_t column = 0;
    // A sequence's elements; a mapping's values, at the index of their key.
    std::vector<Value> items;
    // A mapping's scalar keys in document order, each once: a repeated key
    // keeps its first place and its last value. Pairs whose key is not a
    // scalar are dropped.
    std::vector<std::string> keys;

    bool is_null() const { return kind == Kind::Null; }
    bool is_scalar() const { return kind == Kind::Scalar; }
    bool is_sequence() const { return kind == Kind::Sequence; }
    bool is_mapping() const { return kind == Kind::Mapping; }
    // The value of a key of a mapping; nothing for a missing key or a non-mapping.
    const Value* get(std::string_view key) const;
    // The text of a scalar; nothing for any other kind.
    const std::string* string() const;
};

// The bounds of one document. Every node the tree holds counts, copies made
// by aliases and merges included, so a document of nested aliases ("billion
// laughs") is refused once its expansion passes `kMaxNodes`.
inline constexpr size_t kMaxNodes = size_t{1} << 18;
// Scalar text held by the tree, copies included.
inline constexpr size_t kMaxTextBytes = size_t{16} << 20;
// Collections inside collections.
inline constexpr size_t kMaxDepth = 256;

struct Parsed {
    std::optional<Value> value;
    // One line: "line L, column C: description"; empty on success.
    std::string error;
    // The scan's work ran out while reading; `error` says so too.
    bool work_spent = false;
};

// Parses a stream holding one document (none gives null). Each node built
// or copied is charged to `work`. Never throws for any input text.
Parsed parse(std::string_view text, Work& work);

}  // namespace tolvane::yaml
