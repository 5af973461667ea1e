#pragma once
// The usage text of nolt-engine (ends with a line break; it is written followed by one more).

#include <string_view>

namespace nolt {

std::string_view usage_text();

} // namespace nolt
