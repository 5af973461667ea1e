// SET_ARRANGEMENT, answered with OK and then the display that holds the cursor.
#include "host/control/context.h"
#include "host/control/session_messages.h"
#include "host/displays/platform.h"

namespace nolt {

ControlResult handle_set_arrangement(ControlContext& context) {
    const Control& control = context.control;
    if (!control.arrangement)
        return std::unexpected(HostError::bad_request("arrangement is required"));
    PlatformServices& services = context.state.services;
    auto applied = services.display.arrangement->apply_arrangement(
        *control.arrangement, virtual_display_targets(services));
    if (!applied)
        return applied;
    send_reply(context.session, control.id, {{"type", "OK"}});

    // The follower only announces changes; a client that arranges its displays learns where
    // the cursor is now. The follower's memory stays as it is.
    std::optional<std::string> cursor = context.state.last_cursor_display;
    if (!cursor)
        cursor = cursor_display(services);
    if (cursor)
        send_json(context.session, {{"type", "CURSOR"}, {"displayId", *cursor}});
    return {};
}

} // namespace nolt
