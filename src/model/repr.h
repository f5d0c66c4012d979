#pragma once

#include <string>
#include <string_view>

#include "model/records.h"

namespace tolvane {

// The message between double quotes, with quote, backslash and the common
// control characters escaped, and combining or non-printable characters
// written as \u{h}.
std::string quoted_form(std::string_view text);

// How a refusal quotes a caller's value: at most kExcerptChars characters
// of it, and its length when there is more; as it is, or in quoted form.
inline constexpr size_t kExcerptChars = 100;
std::string excerpt(std::string_view text);
std::string quoted_excerpt(std::string_view text);

// "ScanResult(applications={}, diagnostics={})"
std::string scan_result_repr(const ScanResult& result);
// "Diagnostic({} [{}] {}{})"
std::string diagnostic_repr(const Diagnostic& diagnostic);

}  // namespace tolvane
