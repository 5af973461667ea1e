#pragma once
// Writing JSON text. Two layouts:
//  - compact: no white space at all ({"a":1,"b":[true,null]});
//  - pretty: two blanks per level, "key": value, [] and {} when empty, no final line break.
// Both match Python's json.dumps (separators=(",", ":") resp. indent=2, ensure_ascii=False):
// strings escape only the quote, the backslash and control characters below U+0020 (\b \t \n
// \f \r by name, others as \u00xx); doubles are the shortest text that reads back, in Python's
// repr style; non-finite doubles are written as null. nlohmann::json keeps object keys sorted
// by byte (generic objects); nlohmann::ordered_json keeps insertion order (records, in field
// order). Text that is not valid UTF-8 is written with U+FFFD for each bad byte instead of
// failing: our reader never produces such text, but a value may come from elsewhere.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace nolt::json {

std::string write_compact(const nlohmann::json& value);
std::string write_pretty(const nlohmann::json& value);
std::string write_compact(const nlohmann::ordered_json& value);
std::string write_pretty(const nlohmann::ordered_json& value);

// Appends `text` as a quoted, escaped JSON string.
void append_quoted(std::string& out, std::string_view text);

} // namespace nolt::json
