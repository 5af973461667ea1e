#include "host/control/source_type.h"

#include <fmt/format.h>

namespace nolt {

std::expected<SourceType, HostError> control_source_type(const Control& control) {
    if (!control.source_type)
        return SourceType::virtual_display;
    if (auto type = source_type_from_name(*control.source_type))
        return *type;
    return std::unexpected(
        HostError::bad_request(fmt::format("unknown sourceType {}", *control.source_type)));
}

} // namespace nolt
