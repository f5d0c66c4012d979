// Drives the Python parser from the command line, for the oracle tests and
// the benchmark.
//
//   pyparse [--analyze] [FILE...]     one JSON line per file (paths also read
//                                     from stdin, one a line, when no FILE)
//   pyparse --bench N [FILE...]       parses every file N times and prints
//                                     {"bytes": ..., "seconds": ...}
//   pyparse --decode [FILE...]        how each file's bytes become source text
//                                     (coding declarations), one JSON line each
//   pyparse --unicode                 prints the code point ranges of each
//                                     character property, as JSON
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ecosystems/python/entrypoint/module_analysis.h"
#include "model/json_writer.h"
#include "support/python_syntax/coding.h"
#include "support/python_syntax/tree.h"
#include "support/text/line_index.h"
#include "support/unicode/unicode.h"

namespace {

namespace ps = tolvane::python_syntax;
namespace fa = tolvane::python::entrypoint;

using tolvane::append_json_string;

// Writes the strings as a JSON array of JSON strings; an empty vector gives "[]".
void json_strings(std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        append_json_string(out, items[i]);
    }
    out += ']';
}

// decode_utf8 returns how many bytes it consumed, or 0 for a malformed sequence, and the loop
// advances by that length; empty text counts as valid.
bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        uint32_t cp;
        std::size_t len = tolvane::unicode::decode_utf8(text, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// Reads the file's bytes unchanged; it fails only when the file cannot be opened.
bool read_file(const std::string& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    out = ss.str();
    return true;
}

// Builds one JSON object for a file. At most 20 parse errors are listed, each as [message, line,
// column] located from its byte offset through the LineIndex, while error_count gives the full
// total: a file with 35 errors lists 20 and reports 35.
std::string report(const std::string& path, const std::string& src, bool analyze) {
    std::string out = "{\"path\":";
    append_json_string(out, path);
    ps::ParseResult r = ps::parse_module(src);
    tolvane::text::LineIndex lines(src);
    out += ",\"errors\":[";
    for (std::size_t i = 0; i < r.errors.size() && i < 20; ++i) {
        const auto& e = r.errors[i];
        auto s = lines.locate(e.start);
        if (i) out += ',';
        out += '[';
        append_json_string(out, e.message);
        out += "," + std::to_string(s.line) + "," + std::to_string(s.column) + ']';
    }
    out += "],\"error_count\":" + std::to_string(r.errors.size());
    if (analyze) {
        // analyze_module works from the source text itself and is separate from the parse result r
        // above.
        fa::ModuleAnalysis a = fa::analyze_module(src);
        out += ",\"analysis\":{\"parse_errors\":[";
        for (std::size_t i = 0; i < a.parse_errors.size(); ++i) {
            const auto& [msg, span] = a.parse_errors[i];
            if (i) out += ',';
            out += '[';
            append_json_string(out, msg);
            // Each analysis parse error carries a full span: start line, start column, end line,
            // end column.
            out += "," + std::to_string(span.start_line) + "," + std::to_string(span.start_col) + "," +
                   std::to_string(span.end_line) + "," + std::to_string(span.end_col) + "]";
        }
        out += "],\"app_instances\":";
        json_strings(out, a.app_instances);
        out += ",\"factories\":";
        json_strings(out, a.factories);
        out += ",\"imports\":[";
        for (std::size_t i = 0; i < a.imports.size(); ++i) {
            const auto& imp = a.imports[i];
            if (i) out += ',';
            out += '[';
            append_json_string(out, imp.bound);
            out += ',';
            append_json_string(out, imp.module);
            out += ',';
            append_json_string(out, imp.name);
            out += "," + std::to_string(imp.level) + "]";
        }
        out += "],\"bound_names\":";
        json_strings(out, a.bound_names.items());
        out += ",\"functions\":";
        json_strings(out, a.functions);
        out += ",\"bound_to_calls\":";
        json_strings(out, a.bound_to_calls);
        out += ",\"star_imports\":[";
        for (std::size_t i = 0; i < a.star_imports.size(); ++i) {
            if (i) out += ',';
            out += '[';
            append_json_string(out, a.star_imports[i].module);
            out += "," + std::to_string(a.star_imports[i].level) + "]";
        }
        out += "],\"all_names\":";
        // A module without an all_names list prints null, which keeps it apart from an empty list.
        if (a.all_names)
            json_strings(out, *a.all_names);
        else
            out += "null";
        // Literal values are bytes of the source: printable as JSON only
        // when it is UTF-8, as every text a scan reads is.
        if (valid_utf8(src)) {
            out += ",\"string_constants\":{";
            bool first = true;
            for (const auto& [name, value] : a.string_constants) {
                if (!first) out += ',';
                first = false;
                append_json_string(out, name);
                out += ':';
                append_json_string(out, value);
            }
            out += '}';
        } else {
            out += ",\"string_constants\":null";
        }
        out += std::string(",\"uses_router\":") + (a.uses_router ? "true" : "false");
        out += std::string(",\"imports_fastapi\":") + (a.imports_fastapi ? "true" : "false");
        out += '}';
    }
    out += '}';
    return out;
}

// kOutcomes is indexed by the Outcome enum's numeric value, so its order must match the order of
// that enum's enumerators.
std::string decode_report(const std::string& path, std::string bytes) {
    using Outcome = ps::coding::Decoded::Outcome;
    ps::coding::Decoded d = ps::coding::decode_source(std::move(bytes));
    static constexpr const char* kOutcomes[] = {"text", "error", "not_utf8", "unsupported"};
    std::string out = "{\"path\":";
    append_json_string(out, path);
    out += ",\"outcome\":\"" + std::string(kOutcomes[static_cast<int>(d.outcome)]) + "\",\"text\":";
    // When the bytes are not UTF-8 the text is written as an empty string, since it could not be
    // printed as a JSON string.
    append_json_string(out, d.outcome == Outcome::NotUtf8 ? std::string() : d.text);
    out += ",\"line\":" + std::to_string(d.line) + ",\"column\":" + std::to_string(d.column) +
           ",\"width\":" + std::to_string(d.width) + "}";
    return out;
}

}  // namespace

// For each property, tests every code point from 0 to 0x10FFFF and merges runs of consecutive
// matches into inclusive [first, last] pairs: matches at 65 to 90 and 97 to 122 print as
// [65,90],[97,122]. The inner loop stops at 0x10FFFF so it never tests past the last code point.
void print_unicode() {
    namespace u = tolvane::unicode;
    const std::pair<const char*, bool (*)(uint32_t)> props[] = {
        {"xid_start", u::is_xid_start},     {"xid_continue", u::is_xid_continue}, {"alphabetic", u::is_alphabetic},
        {"numeric", u::is_numeric},         {"white_space", u::is_white_space},   {"combining", u::is_combining},
        {"printable", u::is_printable},
    };
    std::string out = "{";
    for (const auto& [name, has] : props) {
        // A size above 1 means a property has already been written after the opening brace, so a
        // comma is needed.
        if (out.size() > 1) out += ',';
        out += '"';
        out += name;
        out += "\":[";
        bool first = true;
        for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
            if (!has(cp)) continue;
            uint32_t lo = cp;
            while (cp + 1 <= 0x10FFFF && has(cp + 1)) ++cp;
            if (!first) out += ',';
            first = false;
            out += "[" + std::to_string(lo) + "," + std::to_string(cp) + "]";
        }
        out += ']';
    }
    out += "}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

// Flags may appear anywhere among the paths; --unicode prints and exits as soon as it is reached,
// ignoring the arguments after it.
int main(int argc, char** argv) {
    bool analyze = false, decode = false;
    int bench = 0;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--analyze") == 0) {
            analyze = true;
        } else if (std::strcmp(argv[i], "--decode") == 0) {
            decode = true;
        } else if (std::strcmp(argv[i], "--unicode") == 0) {
            print_unicode();
            return 0;
        } else if (std::strcmp(argv[i], "--bench") == 0 && i + 1 < argc) {
            // atoi gives 0 for a non-numeric count, and a count of 0 falls through to the per-file
            // reports.
            bench = std::atoi(argv[++i]);
        } else {
            paths.emplace_back(argv[i]);
        }
    }
    // Paths are read from standard input only when none were given on the command line; blank
    // lines are skipped.
    if (paths.empty()) {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty()) paths.push_back(line);
        }
    }
    // Files are read once before the clock starts, so disk reading is left out of the time;
    // unreadable files are dropped from both the file count and the byte count.
    if (bench > 0) {
        std::vector<std::string> sources;
        std::size_t bytes = 0;
        for (const auto& p : paths) {
            std::string s;
            if (read_file(p, s)) {
                bytes += s.size();
                sources.push_back(std::move(s));
            }
        }
        std::size_t errors = 0;
        // CPU time, not wall time: the machines running this are shared.
        std::clock_t t0 = std::clock();
        for (int round = 0; round < bench; ++round) {
            // The error counts are summed and printed so that the parse results are used.
            for (const auto& s : sources) errors += ps::parse_module(s).errors.size();
        }
        double secs = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
        // bytes is the total parsed over all rounds: three files of 1000 bytes over 5 rounds print
        // 15000.
        std::printf("{\"files\":%zu,\"bytes\":%zu,\"rounds\":%d,\"seconds\":%.6f,\"errors\":%zu}\n", sources.size(),
                    bytes * static_cast<std::size_t>(bench), bench, secs, errors);
        return 0;
    }
    std::string out;
    for (const auto& p : paths) {
        std::string src;
        // An unreadable file still gets its own line, marked unreadable, so there is one output
        // line per path.
        if (!read_file(p, src)) {
            out = "{\"path\":";
            append_json_string(out, p);
            out += ",\"unreadable\":true}";
        } else {
            // --decode takes precedence over --analyze when both are given.
            out = decode ? decode_report(p, std::move(src)) : report(p, src, analyze);
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fputc('\n', stdout);
    }
    return 0;
}
