// The Python tokenizer and error-recovering parser, then the FastAPI module
// analysis over the same text. Every node and error lies inside the source.
#include <cstdint>
#include <string_view>

#include "common.h"
#include "ecosystems/python/entrypoint/module_analysis.h"
#include "support/python_syntax/tree.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    python_syntax::ParseResult parsed = python_syntax::parse_module(text);
    // Every tree node's byte range must have start ≤ end and lie within the text.
    for (const auto& n : parsed.tree.nodes)
        fuzzing::check(n.start <= n.end && n.end <= text.size(), "nodes lie inside the source");
    for (size_t i = 0; i < parsed.errors.size(); ++i) {
        const auto& e = parsed.errors[i];
        fuzzing::check(e.start <= e.end && e.end <= text.size() && !e.message.empty(), "errors lie inside the source");
        // Each error must start strictly after the previous one, so no two errors share a start
        // offset.
        if (i) fuzzing::check(parsed.errors[i - 1].start < e.start, "errors in source order, one per offset");
    }
    // Analyses the same text independently of the parse above.
    auto analysis = python::entrypoint::analyze_module(text);
    fuzzing::check(analysis.parse_errors.size() <= 5, "at most five errors are kept");
    // The analysis must keep min(parser errors, 5) errors; only the count is compared, not the
    // errors themselves.
    fuzzing::check(analysis.parse_errors.size() == std::min<size_t>(parsed.errors.size(), 5), "the first five");
    return 0;
}
