// Reads documents from standard input, one per line in hexadecimal, parses
// each with the JSON adapter and prints "ok <shape>" or "err <message>".
// The shape writes strings and keys in hexadecimal and every number as "#",
// so another JSON reader can produce the same text for comparison.
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "support/json/json.h"

namespace {

std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(const std::string& s) {
    std::string out;
    auto val = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(val(s[i]) * 16 + val(s[i + 1]));
    return out;
}

// Explicit stack: the kept depth bounds it anyway, but the probe should
// not depend on that.
std::string shape(const tolvane::json::Value& root) {
    using tolvane::json::Kind;
    using tolvane::json::Value;
    std::string out;
    struct Item {
        const Value* value;
        std::string prefix;
        std::string suffix;
    };
    std::vector<Item> todo{{&root, "", ""}};
    while (!todo.empty()) {
        Item item = std::move(todo.back());
        todo.pop_back();
        out += item.prefix;
        if (!item.value) {
            out += item.suffix;
            continue;
        }
        const Value& v = *item.value;
        switch (v.kind) {
            case Kind::Null: out += "n"; break;
            case Kind::Boolean: out += v.boolean ? "t" : "f"; break;
            case Kind::Number: out += "#"; break;
            case Kind::String: out += "s" + hex(v.text); break;
            case Kind::Array:
                out += v.truncated ? "[...]" : "[";
                if (v.truncated) break;
                todo.push_back({nullptr, "", "]"});
                for (size_t i = v.items.size(); i-- > 0;) todo.push_back({&v.items[i], i ? "," : "", ""});
                break;
            case Kind::Object:
                out += v.truncated ? "{...}" : "{";
                if (v.truncated) break;
                todo.push_back({nullptr, "", "}"});
                for (size_t i = v.members.size(); i-- > 0;)
                    todo.push_back({&v.members[i].value, (i ? "," : "") + hex(v.members[i].key) + ":", ""});
                break;
        }
        out += item.suffix;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    size_t depth = argc > 1 ? std::stoul(argv[1]) : tolvane::json::kDefaultKeptDepth;
    std::string line;
    while (std::getline(std::cin, line)) {
        tolvane::json::Parsed p = tolvane::json::parse(unhex(line), depth);
        if (p.value)
            std::cout << "ok " << shape(*p.value) << "\n";
        else
            std::cout << "err " << p.error << "\n";
    }
}
