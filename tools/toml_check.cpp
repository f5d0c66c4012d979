// Reads each file named on the command line as a TOML document and prints one
// line per file: "ok " and the document as tagged JSON, or "error " and the
// message. The tests compare this with Python's own TOML reader.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "model/json_writer.h"
#include "support/toml/toml.h"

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
            out += "[";
            for (size_t i = 0; i < v.items.size(); ++i) {
                if (i) out += ",";
                dump(out, v.items[i]);
            }
            out += "]";
            break;
        case Kind::Table:
            out += "{\"t\":[";
            for (size_t i = 0; i < v.keys.size(); ++i) {
                if (i) out += ",";
                out += "[";
                append_json_string(out, v.keys[i]);
                out += ",";
                dump(out, v.items[i]);
                out += "]";
            }
            out += "]}";
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        auto parsed = tolvane::toml::parse(buffer.str());
        std::string line;
        if (auto* error = std::get_if<std::string>(&parsed)) {
            line = "error " + *error;
        } else {
            line = "ok ";
            dump(line, std::get<Value>(parsed));
        }
        std::cout << line << '\n';
    }
    return 0;
}
