// The canonical JSON document of a result: UTF-8, keys in field-table order,
// compact, only the escapes JSON requires.
#pragma once

#include <string>

#include "model/records.h"

namespace tolvane {

std::string to_json(const ScanResult& result);

// Appends one JSON string literal.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tolvane
