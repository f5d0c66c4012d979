// Reads each file named on the command line as a TOML document and prints one
// line per file: "ok " and the document as tagged JSON, or "error " and the
// message. The tests compare this with Python's own TOML reader.
#include <cmath>
#include <cstdio>
#include <string>

#include "model/json_writer.h"
#include "support/toml/toml.h"
#include "tagged_json.h"

namespace {

using tolvane::toml::Kind;
using tolvane::toml::Value;

using tolvane::append_json_string;

// Depth is bounded by the parser's own limit, so plain recursion is safe here.
void dump(std::string& out, const Value& v) {
    switch (v.kind) {
        case Kind::String:
            out += "{\"s\":";
            append_json_string(out, v.text);
            out += "}";
            break;
        case Kind::Integer:
            out += "{\"i\":\"" + std::to_string(v.integer) + "\"}";
            break;
        case Kind::Float: {
            char buf[64];
            if (std::isnan(v.number)) {
                std::snprintf(buf, sizeof buf, "nan");
            } else {
                std::snprintf(buf, sizeof buf, "%.17g", v.number);
            }
            out += "{\"f\":\"" + std::string(buf) + "\"}";
            break;
        }
        case Kind::Boolean:
            out += v.boolean ? "{\"b\":true}" : "{\"b\":false}";
            break;
        case Kind::Datetime:
            out += "{\"d\":";
            append_json_string(out, v.text);
            out += "}";
            break;
        case Kind::Array:
            tolvane::tagged::append_items(out, v, dump);
            break;
        case Kind::Table:
            tolvane::tagged::append_table(out, "t", v, dump);
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    return tolvane::tagged::for_each_file(argc, argv, [](const std::string& text) {
        auto parsed = tolvane::toml::parse(text);
        if (auto* error = std::get_if<std::string>(&parsed)) return "error " + *error;
        std::string line = "ok ";
        dump(line, std::get<Value>(parsed));
        return line;
    });
}
