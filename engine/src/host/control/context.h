#pragma once
// What a control message handler works with, and the handlers of each message group. Every
// handler runs with the Host lock held; a failure becomes the ERROR reply.

#include "core/control.h"
#include "core/error.h"
#include "host/host.h"

#include <expected>
#include <memory>

namespace nolt {

class ClientSession;

struct ControlContext {
    Host& host;
    HostState& state; // host.state, under the Host lock
    ClientSession& session;
    const std::shared_ptr<ClientSession>& session_owner; // the same session, for streams
    const Control& control;
};

using ControlResult = std::expected<void, HostError>;
using ControlHandler = ControlResult (*)(ControlContext&);

// Runs the handler of the message's type; an unknown type is ignored. Host lock held.
ControlResult handle_control_locked(Host& host, HostState& state,
                                    const std::shared_ptr<ClientSession>& session,
                                    const Control& control);

// ping.cpp
ControlResult handle_ping(ControlContext& context);
ControlResult handle_metrics(ControlContext& context);
// info.cpp
ControlResult handle_capabilities(ControlContext& context);
// displays.cpp
ControlResult handle_list_displays(ControlContext& context);
ControlResult handle_apply_profile(ControlContext& context);
ControlResult handle_create_display(ControlContext& context);
ControlResult handle_delete_display(ControlContext& context);
ControlResult handle_update_display_mode(ControlContext& context);
// layouts.cpp
ControlResult handle_list_layouts(ControlContext& context);
ControlResult handle_save_layout(ControlContext& context);
ControlResult handle_restore_layout(ControlContext& context);
// markers.cpp
ControlResult handle_show_marker(ControlContext& context);
// arrangement.cpp
ControlResult handle_set_arrangement(ControlContext& context);
// streams.cpp: OPEN_STREAM, CLOSE_STREAM, SET_STREAM_PARAMS, REQUEST_KEYFRAME
ControlResult handle_stream_message(ControlContext& context);

} // namespace nolt
