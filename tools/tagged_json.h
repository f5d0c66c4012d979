// What the reader-checking programs share: tagged JSON for value trees whose
// containers hold `items` (and a table's `keys` at the same index), and the
// loop over the files named on the command line, one printed line each.
#pragma once

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "model/json_writer.h"

namespace tolvane::tagged {

// [item, ...]
template <class Value, class Dump>
void append_items(std::string& out, const Value& v, Dump dump) {
    out += "[";
    for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ",";
        dump(out, v.items[i]);
    }
    out += "]";
}

// {"TAG":[[key, value], ...]}
template <class Value, class Dump>
void append_table(std::string& out, std::string_view tag, const Value& v, Dump dump) {
    out += "{\"" + std::string(tag) + "\":[";
    for (size_t i = 0; i < v.keys.size(); ++i) {
        if (i) out += ",";
        out += "[";
        append_json_string(out, v.keys[i]);
        out += ",";
        dump(out, v.items[i]);
        out += "]";
    }
    out += "]}";
}

// Prints `line(contents)` for each file named in argv.
template <class Line>
int for_each_file(int argc, char** argv, Line line) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        std::cout << line(buffer.str()) << '\n';
    }
    return 0;
}

}  // namespace tolvane::tagged
