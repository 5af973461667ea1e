#pragma once
// Where a display's picture comes from. The JSON form is always the name.

#include <optional>
#include <string_view>

namespace nolt {

enum class SourceType {
    virtual_display, // "virtual": a virtual monitor added through the display driver
    existing,        // "existing": a mirror of the main display
    test,            // "test": a synthetic test pattern
};

std::string_view source_type_name(SourceType type);
// Exact, case-sensitive match of the three names.
std::optional<SourceType> source_type_from_name(std::string_view name);

} // namespace nolt
