/*
 * Serializes records to compact JSON by walking each record's Schema field tuple. write_record
 * emits one key per entry and passes the member to write_value, which picks the JSON form by C++
 * type and recurses through optionals, vectors and nested records.
 */
#include "model/json_writer.h"

#include <array>
#include <charconv>
#include <type_traits>

namespace tolvane {
namespace {

// 0: written as is; otherwise the character after the backslash ('u' for
// the \u00XX form).
constexpr std::array<char, 256> make_escapes() {
    // Bytes 0x80 and above stay 0, so UTF-8 sequences pass through unchanged; only control
    // characters, the quote and the backslash are escaped.
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}
constexpr std::array<char, 256> kEscapes = make_escapes();

// Declared ahead because write_record and write_value call each other for nested records.
template <class T>
void write_value(std::string& out, const T& value);

template <class R>
void write_record(std::string& out, const R& record) {
    out.push_back('{');
    bool first = true;
    // The comma fold runs left to right, so keys come out in table order. first makes the opening
    // key start with a bare quote and each later one with a comma, e.g.
    // {"start_line":1,"start_col":2,"end_line":3,"end_col":4} for a Span.
    std::apply(
        [&](const auto&... f) {
            ((out.append(first ? "\"" : ",\""), first = false, out.append(f.name), out.append("\":"),
              write_value(out, record.*(f.member))),
             ...);
        },
        Schema<R>::fields);
    out.push_back('}');
}

template <class T>
void write_value(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        append_json_string(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out.append(value ? "true" : "false");
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        // A uint32_t has at most ten decimal digits, so 16 bytes always hold the to_chars output.
        char buf[16];
        auto res = std::to_chars(buf, buf + sizeof buf, value);
        out.append(buf, res.ptr);
    } else if constexpr (is_optional<T>::value) {
        if (value)
            write_value(out, *value);
        else
            out.append("null");
    } else if constexpr (is_vector<T>::value) {
        out.push_back('[');
        for (size_t i = 0; i < value.size(); ++i) {
            if (i) out.push_back(',');
            write_value(out, value[i]);
        }
        out.push_back(']');
    } else {
        write_record(out, value);
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    // run marks the start of the pending unescaped stretch, copied in one append before each
    // escape and once more after the loop.
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char e = kEscapes[c];
        if (!e) continue;
        out.append(text.substr(run, i - run));
        out.push_back('\\');
        out.push_back(e);
        if (e == 'u') {
            out.append("00");
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
        run = i + 1;
    }
    out.append(text.substr(run));
    out.push_back('"');
}

template <class R>
std::string to_json(const R& record) {
    std::string out;
    // Only a starting capacity; the string still grows as needed for larger documents.
    out.reserve(std::is_same_v<R, ScanResult> ? 4096 : 256);
    write_record(out, record);
    return out;
}

// One definition per public record (a missing one fails to link).
template std::string to_json(const FileRequest&);
template std::string to_json(const ScanResult&);
template std::string to_json(const Workspace&);
template std::string to_json(const Application&);
template std::string to_json(const Technology&);
template std::string to_json(const BuildScript&);
template std::string to_json(const Entrypoint&);
template std::string to_json(const EnvVar&);
template std::string to_json(const DependencySet&);
template std::string to_json(const DeclaredDep&);
template std::string to_json(const ManifestRef&);
template std::string to_json(const SourceRef&);
template std::string to_json(const PythonInfo&);
template std::string to_json(const NodeInfo&);
template std::string to_json(const Runtime&);
template std::string to_json(const VersionPin&);
template std::string to_json(const Diagnostic&);
template std::string to_json(const Evidence&);
template std::string to_json(const Span&);

}  // namespace tolvane
