// TOML documents as our own small value tree. Only toml.cpp sees the TOML
// library; everything else reads these values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane::toml {

enum class Kind : uint8_t { String, Integer, Float, Boolean, Datetime, Array, Table };

struct Value {
    Kind kind = Kind::Table;
    std::string text;  // a string's contents; a date or time in ISO form
    int64_t integer = 0;
    double number = 0;
    bool boolean = false;
    // A table's keys in ascending byte order, with `items` holding the value
    // of each key at the same index; an array's elements are in `items`.
    std::vector<std::string> keys;
    std::vector<Value> items;

    bool is_table() const { return kind == Kind::Table; }
    bool is_array() const { return kind == Kind::Array; }
    bool is_string() const { return kind == Kind::String; }
    // The value of a key of a table; nothing for a missing key or a non-table.
    const Value* get(std::string_view key) const;
    // The contents of a string value; nothing for any other kind.
    const std::string* string() const;
};

// Dotted keys and table headers with more components than this are refused
// before the library sees them: the library recurses once per component.
inline constexpr size_t kMaxKeyComponents = 128;
// Bound on the nesting of the resulting tree (tables, arrays and key
// components together), for the same reason.
inline constexpr size_t kMaxDepth = 512;

// Parses a whole document. The error is one line of text ending with the
// line and column of the fault.
std::variant<Value, std::string> parse(std::string_view text);

}  // namespace tolvane::toml
