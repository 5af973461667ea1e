// The display operations of the desktop bridge and headless mode: each takes the Host lock
// itself and signals a state change once the lock is released, whatever the result.
#include "host/displays/operations.h"

#include "host/displays/manager.h"
#include "host/state_changes.h"

#include <mutex>

namespace nolt {

namespace {

template <typename Operation>
std::expected<void, HostError> with_host_lock(Host& host, Operation operation) {
    std::expected<void, HostError> result;
    {
        std::lock_guard guard(host.mutex);
        result = operation(host.state);
    }
    notify_state_changed(host);
    return result;
}

} // namespace

std::expected<void, HostError> create_display(Host& host, const std::optional<std::string>& preset,
                                              SourceType source_type) {
    return with_host_lock(host, [&](HostState& state) {
        DisplayRequest request{.preset = preset, .source_type = source_type};
        return create_display_locked(state, host.config.max_displays, request);
    });
}

std::expected<void, HostError> delete_display(Host& host, std::string_view display_id) {
    return with_host_lock(
        host, [&](HostState& state) { return delete_display_locked(state, display_id); });
}

std::expected<void, HostError> update_display_mode(Host& host, std::string_view display_id,
                                                   std::int64_t width, std::int64_t height) {
    return with_host_lock(host, [&](HostState& state) {
        return update_display_mode_locked(state, display_id, width, height, std::nullopt);
    });
}

std::expected<void, HostError> apply_profile(Host& host, std::string_view profile,
                                             SourceType source_type) {
    return with_host_lock(host, [&](HostState& state) {
        return apply_profile_locked(state, host.config.max_displays, profile, source_type);
    });
}

} // namespace nolt
