#include "bridge/bridge_line.h"

#include "core/json/json_reader.h"
#include "core/json/utf8.h"

namespace nolt {

std::optional<nlohmann::json> parse_json_line(std::string_view line) {
    json::JsonReader reader(line);
    auto value = reader.read_value();
    if (!value || !reader.finish())
        return std::nullopt;
    return std::move(*value);
}

bool is_blank_line(std::string_view line) {
    return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

} // namespace nolt
