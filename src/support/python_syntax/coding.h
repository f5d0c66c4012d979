// Source bytes to source text, as CPython reads a module: a byte-order mark,
// or a coding declaration (PEP 263) on one of the first two lines, decides
// the encoding. The single-byte codecs CPython ships are decoded here; other
// codecs are named for the caller to report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::python_syntax::coding {

enum class CodecKind : uint8_t { Utf8, SingleByte, NotText, Other };

struct Alias {
    std::string_view alias;   // normalised, as encodings.aliases holds it
    std::string_view module;  // the codec module it stands for
};

struct Codec {
    std::string_view module;
    CodecKind kind;
    uint16_t table;                // SingleByte: its row of tables::single_byte
    std::string_view error_codec;  // SingleByte with undefined bytes: the decode
    std::string_view error_reason; // error's codec name and reason
};

namespace tables {
extern const Alias aliases[];
extern const size_t alias_count;
extern const Codec codecs[];
extern const size_t codec_count;
extern const uint16_t single_byte[][256];
}  // namespace tables

struct Decoded {
    enum class Outcome {
        Text,         // `text` is the source as UTF-8
        Error,        // `text` is CPython's SyntaxError message
        NotUtf8,      // no usable declaration, and the bytes are not UTF-8
        Unsupported,  // a codec CPython knows but we do not decode; `text` names it
    };
    Outcome outcome = Outcome::Text;
    std::string text;
    // Where the declared name stands (one-based; its bytes counted as
    // characters, as a single-byte codec reads them), where there is one.
    uint32_t line = 1;
    uint32_t column = 1;
    uint32_t width = 0;
};

Decoded decode_source(std::string bytes);

// The codec a declared name stands for, found as CPython's codec registry
// finds it; nullptr for an unknown name.
const Codec* find_codec(std::string_view name);

}  // namespace tolvane::python_syntax::coding
