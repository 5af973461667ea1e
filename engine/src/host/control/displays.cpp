// The display requests: list, create, delete, change mode, apply a display set.
#include "host/control/context.h"
#include "host/control/session_messages.h"
#include "host/control/source_type.h"
#include "host/displays/manager.h"

namespace nolt {

namespace {

// Every successful display change answers with the full display list, so the client sees the state
// that results from its request.
ControlResult reply_displays(ControlContext& context) {
    send_reply(context.session, context.control.id, displays_message(context.state));
    return {};
}

// A message without confirm counts as unconfirmed.
bool confirmed(const Control& control) {
    return control.confirm.value_or(false);
}

} // namespace

ControlResult handle_list_displays(ControlContext& context) {
    return reply_displays(context);
}

ControlResult handle_apply_profile(ControlContext& context) {
    const Control& control = context.control;
    if (!control.profile)
        return std::unexpected(HostError::bad_request("profile is required"));
    // The source type is checked before any change, and its error becomes the ERROR reply.
    auto source_type = control_source_type(control);
    if (!source_type)
        return std::unexpected(source_type.error());
    auto applied = apply_profile_locked(context.state, context.host.config.max_displays,
                                        *control.profile, *source_type);
    // On failure nothing is replied here; handle_control turns the error into ERROR after the Host
    // lock is released.
    if (!applied)
        return applied;
    return reply_displays(context);
}

ControlResult handle_create_display(ControlContext& context) {
    const Control& control = context.control;
    auto source_type = control_source_type(control);
    if (!source_type)
        return std::unexpected(source_type.error());
    // The optional fields are passed on as they came; create_display_locked decides which of them
    // it needs.
    DisplayRequest request{
        .preset = control.preset,
        .pixel_size = control.pixel_size,
        .refresh_rate = control.refresh_target_fps,
        .name = control.name,
        .source_type = *source_type,
        .layout_slot = control.layout_slot,
    };
    auto created = create_display_locked(context.state, context.host.config.max_displays, request);
    if (!created)
        return created;
    return reply_displays(context);
}

ControlResult handle_delete_display(ControlContext& context) {
    const Control& control = context.control;
    // Confirmation is checked before displayId, so a message missing both gets confirm_required.
    if (!confirmed(control))
        return std::unexpected(HostError::confirm_required("DELETE_DISPLAY requires confirm:true"));
    if (!control.display_id)
        return std::unexpected(HostError::bad_request("displayId is required"));
    auto deleted = delete_display_locked(context.state, *control.display_id);
    if (!deleted)
        return deleted;
    return reply_displays(context);
}

ControlResult handle_update_display_mode(ControlContext& context) {
    const Control& control = context.control;
    if (!confirmed(control))
        return std::unexpected(
            HostError::confirm_required("UPDATE_DISPLAY_MODE requires confirm:true"));
    if (!control.display_id || !control.pixel_size)
        return std::unexpected(HostError::bad_request("displayId and pixelSize are required"));
    // refresh_target_fps may be absent and is passed on unchecked; only the size is required here.
    auto updated =
        update_display_mode_locked(context.state, *control.display_id, control.pixel_size->width,
                                   control.pixel_size->height, control.refresh_target_fps);
    if (!updated)
        return updated;
    return reply_displays(context);
}

} // namespace nolt
