#include "host/control/handler.h"

#include "core/log.h"
#include "host/connections/client_session.h"
#include "host/control/context.h"
#include "host/control/session_messages.h"
#include "host/state_changes.h"

#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace nolt {

namespace {

struct HandlerEntry {
    std::string_view type;
    ControlHandler handler;
};

// Exact, case-sensitive message types.
constexpr HandlerEntry handlers[] = {
    {"PING", &handle_ping},
    {"METRICS", &handle_metrics},
    {"CAPABILITIES", &handle_capabilities},
    {"LIST_DISPLAYS", &handle_list_displays},
    {"LIST_LAYOUTS", &handle_list_layouts},
    {"SAVE_LAYOUT", &handle_save_layout},
    {"RESTORE_LAYOUT", &handle_restore_layout},
    {"APPLY_PROFILE", &handle_apply_profile},
    {"CREATE_DISPLAY", &handle_create_display},
    {"DELETE_DISPLAY", &handle_delete_display},
    {"UPDATE_DISPLAY_MODE", &handle_update_display_mode},
    {"SET_ARRANGEMENT", &handle_set_arrangement},
    {"SHOW_MARKER", &handle_show_marker},
    {"OPEN_STREAM", &handle_stream_message},
    {"CLOSE_STREAM", &handle_stream_message},
    {"SET_STREAM_PARAMS", &handle_stream_message},
    {"REQUEST_KEYFRAME", &handle_stream_message},
};

ControlHandler find_handler(std::string_view type) {
    for (const auto& entry : handlers) {
        if (entry.type == type)
            return entry.handler;
    }
    return nullptr;
}

} // namespace

ControlResult handle_control_locked(Host& host, HostState& state,
                                    const std::shared_ptr<ClientSession>& session,
                                    const Control& control) {
    ControlHandler handler = find_handler(control.type);
    if (handler == nullptr) {
        log_debug("ignoring unknown control type {}", log_safe(control.type));
        return {};
    }
    ControlContext context{host, state, *session, session, control};
    return handler(context);
}

void handle_control(Host& host, const std::shared_ptr<ClientSession>& session, Control control) {
    ControlResult result;
    {
        std::lock_guard guard(host.mutex);
        // A message read just before its session was closed (revoked, or the engine shutting
        // down) must not act any more: it could add a display after all were removed.
        if (!session->ready)
            return;
        result = handle_control_locked(host, host.state, session, control);
    }
    // Errors are queued after the lock is released; a failed key-frame request stays silent.
    if (!result && control.type != "REQUEST_KEYFRAME")
        send_error(*session, control.id, result.error());
    notify_state_changed(host);
}

} // namespace nolt
