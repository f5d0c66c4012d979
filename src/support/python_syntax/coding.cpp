/*
 * Turns the bytes of a Python source file into UTF-8 text, or into a message, by CPython's BOM and
 * coding-declaration rules. decode_source looks at no more than the first two lines and stops at
 * the first line holding code. It normalises a declared name with normal_name, then either checks
 * the bytes as UTF-8 or looks the codec up with find_codec. find_codec applies the codec
 * registry's normal form and binary-searches the alias and codec tables, so each table must be
 * sorted by its key. Single-byte codecs decode through a 256-entry row, and every result carries
 * the declared name's line, column and width.
 */
#include "support/python_syntax/coding.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "support/text/utf8.h"
#include "support/unicode/unicode.h"

namespace tolvane::python_syntax::coding {
namespace {

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The declared name in one line, found as CPython's tokenizer does: the
// line is a comment, and the first "coding:" or "coding=" followed (after
// blanks) by name characters wins.
std::optional<std::string_view> declared_in(std::string_view line) {
    size_t hash = line.find_first_not_of(" \t\f");
    // The first non-blank character must be "#", and the search for "coding" starts there.
    if (hash == std::string_view::npos || line[hash] != '#') return std::nullopt;
    for (size_t at = line.find("coding", hash); at != std::string_view::npos; at = line.find("coding", at + 1)) {
        size_t i = at + 6;
        // "coding" must be directly followed by ":" or "="; otherwise the next occurrence is
        // tried, as is one with no name characters after it. For example, "# -*- coding: latin-1
        // -*-" yields "latin-1".
        if (i >= line.size() || (line[i] != ':' && line[i] != '=')) continue;
        ++i;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t begin = i;
        while (i < line.size() && (is_alnum(line[i]) || line[i] == '-' || line[i] == '_' || line[i] == '.')) ++i;
        if (i > begin) return line.substr(begin, i - begin);
    }
    return std::nullopt;
}

// A line that holds anything but blanks and a comment ends the search.
bool blank_or_comment(std::string_view line) {
    size_t first = line.find_first_not_of(" \t\f");
    return first == std::string_view::npos || line[first] == '#';
}

// CPython's own spelling of the two names its tokenizer knows itself; any
// other name stays as written (and so appears in its messages).
std::string normal_name(std::string_view name) {
    std::string buf;
    // Only the first 12 characters are lowered, with "_" turned into "-". That is enough for the
    // longest test, "iso-latin-1-". Any name starting "utf-8-", such as "UTF_8_sig", becomes
    // "utf-8".
    for (size_t i = 0; i < name.size() && i < 12; ++i) buf.push_back(name[i] == '_' ? '-' : lower(name[i]));
    auto is_or_starts = [&](std::string_view base) {
        return buf == base || std::string_view(buf).starts_with(std::string(base) + "-");
    };
    if (is_or_starts("utf-8")) return "utf-8";
    if (is_or_starts("latin-1") || is_or_starts("iso-8859-1") || is_or_starts("iso-latin-1")) return "iso-8859-1";
    return std::string(name);
}

// The registry's normal form: ASCII letters lowered, each run of other
// characters than letters, digits and "." one "_", none at either end.
std::string registry_name(std::string_view name) {
    // Leading punctuation is dropped because out is still empty. Trailing punctuation is dropped
    // because "_" is pushed only before a kept character. For example, "  UTF--8 " gives "utf_8".
    std::string out;
    bool punct = false;
    for (char c : name) {
        if (is_alnum(c) || c == '.') {
            if (punct && !out.empty()) out.push_back('_');
            punct = false;
            out.push_back(lower(c));
        } else {
            punct = true;
        }
    }
    return out;
}

const Codec* codec_module(std::string_view module) {
    // lower_bound needs tables::codecs sorted by module; empty and dotted names are never looked
    // up.
    if (module.empty() || module.find('.') != std::string_view::npos) return nullptr;
    const Codec* end = tables::codecs + tables::codec_count;
    const Codec* it =
        std::lower_bound(tables::codecs, end, module, [](const Codec& c, std::string_view m) { return c.module < m; });
    return it != end && it->module == module ? it : nullptr;
}

std::optional<std::string_view> alias_of(std::string_view name) {
    const Alias* end = tables::aliases + tables::alias_count;
    const Alias* it =
        std::lower_bound(tables::aliases, end, name, [](const Alias& a, std::string_view n) { return a.alias < n; });
    if (it != end && it->alias == name) return it->module;
    return std::nullopt;
}

// Where the declared name stands, for the results below.
struct Place {
    uint32_t line = 1, column = 1, width = 0;
};

Decoded result(Decoded::Outcome outcome, std::string text, Place at) {
    return Decoded{outcome, std::move(text), at.line, at.column, at.width};
}

Decoded error(std::string message, Place at) { return result(Decoded::Outcome::Error, std::move(message), at); }

Decoded utf8(std::string bytes, Place at) {
    // Invalid bytes give NotUtf8 with empty text, but the place is kept.
    if (!is_valid_utf8(bytes)) return result(Decoded::Outcome::NotUtf8, {}, at);
    return result(Decoded::Outcome::Text, std::move(bytes), at);
}

Decoded single_byte(const Codec& codec, std::string_view body, Place at) {
    const uint16_t* table = tables::single_byte[codec.table];
    std::string out;
    out.reserve(body.size() + body.size() / 2);
    // CPython decodes the text after turning "\r\n" into "\n": positions in
    // its message count that text.
    size_t crlf = 0;
    // A 0xFFFE entry marks a byte the codec leaves undefined; the first such byte ends decoding
    // with an error. For example, in "a\r\nb" followed by an undefined byte, i is 4 and one CRLF
    // has been seen, so the position given is 3.
    for (size_t i = 0; i < body.size(); ++i) {
        auto b = static_cast<unsigned char>(body[i]);
        if (b == '\n' && i > 0 && body[i - 1] == '\r') ++crlf;
        if (table[b] == 0xFFFE) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x", b);
            return error("'" + std::string(codec.error_codec) + "' codec can't decode byte " + hex + " in position " +
                             std::to_string(i - crlf) + ": " + std::string(codec.error_reason),
                         at);
        }
        unicode::append_utf8(out, table[b]);
    }
    return result(Decoded::Outcome::Text, std::move(out), at);
}

}  // namespace

const Codec* find_codec(std::string_view declared) {
    // When the registry form has no alias, it is retried with dots turned into underscores. A name
    // with no usable alias is then tried as a module itself.
    std::string name = registry_name(declared);
    std::optional<std::string_view> alias = alias_of(name);
    if (!alias) {
        std::string dotless = name;
        std::replace(dotless.begin(), dotless.end(), '.', '_');
        alias = alias_of(dotless);
    }
    if (alias)
        if (const Codec* c = codec_module(*alias)) return c;
    return codec_module(name);
}

Decoded decode_source(std::string bytes) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    bool bom = std::string_view(bytes).starts_with(kBom);
    // body skips the BOM, so line and column count from the first byte after it.
    std::string_view body = std::string_view(bytes).substr(bom ? kBom.size() : 0);

    // The first two lines, ended by "\n", "\r\n" or "\r".
    std::optional<std::string_view> name;
    Place at;
    // at.line is advanced only when the loop goes on, so a break leaves it at the declaring line.
    // "\r\n" counts as one line end.
    for (size_t start = 0; at.line <= 2 && start <= body.size(); ++at.line) {
        size_t end = body.find_first_of("\r\n", start);
        std::string_view text = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if ((name = declared_in(text))) {
            // The column is the name's byte offset in its line, plus one.
            at.column = static_cast<uint32_t>(name->data() - text.data()) + 1;
            at.width = static_cast<uint32_t>(name->size());
            break;
        }
        if (!blank_or_comment(text) || end == std::string_view::npos) break;
        start = end + (body.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    if (!name) return utf8(std::move(bytes), Place{});

    std::string normal = normal_name(*name);
    if (bom) {
        // A BOM with any name other than UTF-8 is an error, and the message uses the normalised
        // name.
        if (normal != "utf-8") return error("encoding problem: " + normal + " with BOM", at);
        return utf8(std::move(bytes), at);
    }
    if (normal == "utf-8") return utf8(std::move(bytes), at);
    const Codec* codec = find_codec(normal);
    if (!codec) return error("unknown encoding: " + normal, at);
    switch (codec->kind) {
        case CodecKind::Utf8:
            return utf8(std::move(bytes), at);
        case CodecKind::SingleByte:
            // There is no BOM here, so body spans all the bytes.
            return single_byte(*codec, body, at);
        case CodecKind::NotText:
            return error("'" + normal + "' is not a text encoding; use codecs.decode() to handle arbitrary codecs",
                         at);
        case CodecKind::Other:
            break;
    }
    // Only CodecKind::Other reaches this line; the normalised name is returned for the caller to
    // report.
    return result(Decoded::Outcome::Unsupported, normal, at);
}

}  // namespace tolvane::python_syntax::coding
