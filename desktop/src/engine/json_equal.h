#pragma once
// Equality of JSON values as the state comparison needs it: same structure and content,
// objects regardless of member order, integers compared by value whatever their sign class,
// and an integer never equal to a floating-point number (1 is not 1.0).

#include <nlohmann/json.hpp>

namespace noltbox {

bool json_equal(const nlohmann::json& a, const nlohmann::json& b);

} // namespace noltbox
