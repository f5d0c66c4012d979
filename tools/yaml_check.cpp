// Reads each file named on the command line as a YAML document and prints one
// line per file: "ok " and the document as tagged JSON, or "error " and the
// message. The tests compare this with PyYAML.
#include <string>

#include "model/json_writer.h"
#include "support/work/work.h"
#include "support/yaml/yaml.h"
#include "tagged_json.h"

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
            tolvane::tagged::append_items(out, v, dump);
            break;
        case Kind::Mapping:
            tolvane::tagged::append_table(out, "m", v, dump);
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    return tolvane::tagged::for_each_file(argc, argv, [](const std::string& text) {
        tolvane::Work work;
        tolvane::yaml::Parsed parsed = tolvane::yaml::parse(text, work);
        if (!parsed.value) return "error " + parsed.error;
        std::string line = "ok ";
        dump(line, *parsed.value);
        return line;
    });
}
