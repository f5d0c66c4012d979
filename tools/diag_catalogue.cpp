// Prints the diagnostic catalogue as one JSON array, for tools/gen_diag_docs.py:
// [{"code", "severity", "message", "meaning", "path" (null: none),
//   "values" (a pattern or null per "{}" described), "span"}, ...].
#include <iostream>
#include <string>

#include "diag/diagnostics.h"
#include "model/json_writer.h"

int main() {
    using namespace tolvane;
    std::string out = "[";
    for (const diag::Entry& e : diag::catalogue()) {
        if (out.size() > 1) out += ",";
        out += "\n{\"code\":";
        append_json_string(out, e.name);
        out += ",\"severity\":";
        append_json_string(out, e.severity);
        out += ",\"message\":";
        append_json_string(out, e.message);
        out += ",\"meaning\":";
        append_json_string(out, e.meaning);
        out += ",\"path\":";
        if (e.path.empty())
            out += "null";
        else
            append_json_string(out, e.path);
        out += ",\"values\":[";
        for (size_t i = 0; i < e.values.size(); ++i) {
            if (i) out += ",";
            if (e.values[i].empty())
                out += "null";
            else
                append_json_string(out, e.values[i]);
        }
        out += "],\"span\":";
        out += e.span ? "true" : "false";
        out += "}";
    }
    out += "\n]\n";
    std::cout << out;
    return std::cout ? 0 : 1;
}
