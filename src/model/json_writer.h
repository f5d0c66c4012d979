// The canonical JSON document of a result: UTF-8, keys in field-table order,
// compact, only the escapes JSON requires.
#pragma once

#include <string>

#include "model/records.h"

namespace tolvane {

// Any record of PublicRecords; a ScanResult gives the whole document.
template <class R>
std::string to_json(const R& record);

// Appends one JSON string literal.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tolvane
