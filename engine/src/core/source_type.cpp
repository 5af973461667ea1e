#include "core/source_type.h"

namespace nolt {

std::string_view source_type_name(SourceType type) {
    switch (type) {
    case SourceType::virtual_display: return "virtual";
    case SourceType::existing: return "existing";
    case SourceType::test: return "test";
    }
    return "virtual";
}

std::optional<SourceType> source_type_from_name(std::string_view name) {
    if (name == "virtual") return SourceType::virtual_display;
    if (name == "existing") return SourceType::existing;
    if (name == "test") return SourceType::test;
    return std::nullopt;
}

} // namespace nolt
