// SHOW_MARKER and the end of the markers.
#include "core/log.h"
#include "host/connections/client_session.h"
#include "host/control/context.h"
#include "host/control/markers_closed.h"
#include "host/control/session_messages.h"
#include "host/displays/platform.h"

#include <mutex>

namespace nolt {

namespace {

constexpr double marker_size_mm = 80.0;

// Each display once when its markers are neighbours in the list.
nlohmann::json marker_names(const std::vector<nlohmann::json>& markers) {
    nlohmann::json names = nlohmann::json::array();
    for (const auto& marker : markers) {
        const auto& id = marker.at("displayId");
        if (names.empty() || names.back() != id)
            names.push_back(id);
    }
    return names;
}

} // namespace

// Called by the marker service when the user closes the markers. The weak_ptr means a Host that is
// already gone turns the call into nothing.
void on_markers_closed(const std::weak_ptr<Host>& weak_host, std::uint64_t generation) {
    auto host = weak_host.lock();
    if (!host)
        return;
    std::lock_guard guard(host->mutex);
    HostState& state = host->state;
    // Each SHOW_MARKER raises the generation, so a close callback left over from an earlier show
    // finds a different number and does nothing.
    if (state.markers_generation != generation || !state.markers_owner)
        return; // replaced or closed already
    state.markers_owner.reset();
    state.services.display.markers->close_markers();
    log_info("alignment markers closed by the user");
    send_to_ready_sessions(state, {{"type", "MARKER_CLOSED"}});
}

ControlResult handle_show_marker(ControlContext& context) {
    HostState& state = context.state;
    AlignmentMarkers& service = *state.services.display.markers;
    // The generation is raised even when hiding, which voids any close callback still pending from
    // the last show.
    state.markers_generation += 1;
    const std::uint64_t generation = state.markers_generation;

    std::vector<nlohmann::json> markers;
    if (context.control.show.value_or(false)) {
        std::weak_ptr<Host> weak_host = context.host.self_ref;
        markers =
            service.show_markers(virtual_display_targets(state.services), [weak_host, generation] {
                on_markers_closed(weak_host, generation);
            });
    } else {
        // Closing on request sends no MARKER_CLOSED; that message goes out only when the user
        // closes the markers.
        service.close_markers();
    }
    // An empty result leaves no owner. Otherwise the owner is recorded by connection number.
    if (markers.empty())
        state.markers_owner.reset();
    else
        state.markers_owner = context.session.connection_number;

    nlohmann::json names = marker_names(markers);
    send_reply(context.session, context.control.id,
               {{"type", "MARKERS"},
                {"names", std::move(names)},
                {"markers", std::move(markers)},
                {"markerSizeMm", marker_size_mm}});
    return {};
}

} // namespace nolt
