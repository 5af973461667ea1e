#pragma once
// Reading the desktop program's command lines.

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace nolt {

// The whole line must be one JSON value with only white space around it; containers nested
// 128 or more levels deep are refused.
std::optional<nlohmann::json> parse_json_line(std::string_view line);

// Only blanks, tabs, carriage returns and line feeds (or nothing at all).
bool is_blank_line(std::string_view line);

} // namespace nolt
