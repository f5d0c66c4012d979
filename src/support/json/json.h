// JSON documents as our own small values. Objects keep their members in
// byte-wise key order with the last of repeated keys; containers nested
// deeper than a reader asks for keep only their kind, so no walk over a
// value can run deep whatever the document's nesting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::json {

enum class Kind : uint8_t { Null, Boolean, Number, String, Array, Object };

struct Member;

struct Value {
    Kind kind = Kind::Null;
    bool boolean = false;
    // A container below the kept depth: its kind is known, its contents are not.
    bool truncated = false;
    // A string's text, or a number as the reader gave it.
    std::string text;
    std::vector<Value> items;
    // Sorted byte-wise by key, keys distinct.
    std::vector<Member> members;

    bool is_null() const { return kind == Kind::Null; }
    bool is_string() const { return kind == Kind::String; }
    bool is_array() const { return kind == Kind::Array; }
    bool is_object() const { return kind == Kind::Object; }

    // The member of an object with this key, or nothing.
    const Value* find(std::string_view key) const;
};

struct Member {
    std::string key;
    Value value;
};

// Enough for every reader of repository files; deeper levels cost nothing.
inline constexpr size_t kDefaultKeptDepth = 64;

struct Parsed {
    std::optional<Value> value;
    // One line: "line L, column C: description"; empty on success.
    std::string error;
};

// Parses one whole document; whitespace may surround the value, nothing
// else. Never throws for any input text.
Parsed parse(std::string_view text, size_t kept_depth = kDefaultKeptDepth);

}  // namespace tolvane::json
