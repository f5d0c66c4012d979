// Reads each file named on the command line as a YAML document and prints one
// line per file: "ok " and the document as tagged JSON, or "error " and the
// message. The tests compare this with PyYAML.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "model/json_writer.h"
#include "support/work/work.h"
#include "support/yaml/yaml.h"

namespace {

using tolvane::append_json_string;
using tolvane::yaml::Kind;
using tolvane::yaml::Value;

// Depth is bounded by the reader's own limit, so plain recursion is safe here.
void dump(std::string& out, const Value& v) {
    switch (v.kind) {
        case Kind::Null:
            out += "null";
            break;
        case Kind::Scalar:
            out += "{\"s\":";
            append_json_string(out, v.text);
            out += "}";
            break;
        case Kind::Sequence:
            out += "[";
            for (size_t i = 0; i < v.items.size(); ++i) {
                if (i) out += ",";
                dump(out, v.items[i]);
            }
            out += "]";
            break;
        case Kind::Mapping:
            out += "{\"m\":[";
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
        tolvane::Work work;
        tolvane::yaml::Parsed parsed = tolvane::yaml::parse(buffer.str(), work);
        std::string line;
        if (!parsed.value) {
            line = "error " + parsed.error;
        } else {
            line = "ok ";
            dump(line, *parsed.value);
        }
        std::cout << line << '\n';
    }
    return 0;
}
