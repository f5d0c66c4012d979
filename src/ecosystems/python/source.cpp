#include "ecosystems/python/source.h"

#include "diag/diagnostics.h"
#include "support/python_syntax/coding.h"

namespace tolvane::python {

Source read_source(FileSet& file_set, std::string_view path) {
    using Outcome = python_syntax::coding::Decoded::Outcome;
    std::optional<std::string> bytes = file_set.read_bytes(path);
    if (!bytes) return {};
    python_syntax::coding::Decoded decoded = python_syntax::coding::decode_source(std::move(*bytes));
    switch (decoded.outcome) {
        case Outcome::Text:
            return {std::move(decoded.text), std::nullopt};
        case Outcome::NotUtf8:
            file_set.note_unread(path, std::string(kNotUtf8));
            return {};
        case Outcome::Unsupported:
            file_set.note_unread(path, "declared encoding " + decoded.text + " is not decoded");
            return {};
        case Outcome::Error:
            break;
    }
    // CPython refuses the whole file, as it does one with a syntax error: the
    // file exists and binds nothing. The span marks the declared name.
    Span name{decoded.line, decoded.column, decoded.line, decoded.column + decoded.width};
    return {std::string(), diag::make(diag::Code::PythonSyntaxError, {decoded.text}, std::string(path), name)};
}

}  // namespace tolvane::python
