// The display manager is not built yet: every display operation fails openly instead of
// pretending to succeed. Replaced as a whole by the display manager.
#include "bridge/state_changes.h"
#include "host/display_operations.h"

namespace nolt {

namespace {
std::expected<void, HostError> not_available(Host& host) {
    notify_state_changed(host);
    return std::unexpected(
        HostError::unsupported("display management is not available in this build"));
}
} // namespace

std::expected<void, HostError> create_display(Host& host, const std::optional<std::string>&,
                                              SourceType) {
    return not_available(host);
}

std::expected<void, HostError> delete_display(Host& host, std::string_view) {
    return not_available(host);
}

std::expected<void, HostError> update_display_mode(Host& host, std::string_view, std::int64_t,
                                                   std::int64_t) {
    return not_available(host);
}

std::expected<void, HostError> apply_profile(Host& host, std::string_view, SourceType) {
    return not_available(host);
}

} // namespace nolt
