#pragma once
// The display operations the desktop bridge and headless mode call. Each takes the Host lock
// itself and signals a state change afterwards, whatever the result.

#include "core/error.h"
#include "core/source_type.h"
#include "host/host.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nolt {

std::expected<void, HostError> create_display(Host& host, const std::optional<std::string>& preset,
                                              SourceType source_type);
std::expected<void, HostError> delete_display(Host& host, std::string_view display_id);
std::expected<void, HostError> update_display_mode(Host& host, std::string_view display_id,
                                                   std::int64_t width, std::int64_t height);
std::expected<void, HostError> apply_profile(Host& host, std::string_view profile,
                                             SourceType source_type);

} // namespace nolt
