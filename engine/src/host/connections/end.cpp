/*
 * Ends a connection whatever ended it. end_connection closes the session first, so its send queue
 * closes and its socket is shut down, then logs the end. Under the Host lock it removes the
 * session, the connection's waiting pairing requests, its marker ownership and its streams. It
 * signals the change once that lock is released.
 */
#include "host/connections/end.h"

#include "core/log.h"
#include "host/state_changes.h"
#include "video/stream/handle.h"

#include <fmt/format.h>

namespace nolt {

namespace {

// Stops the connection's streams without telling anybody: the headset is gone.
void stop_streams_of(HostState& state, std::uint64_t number) {
    for (auto owner = state.stream_owners.begin(); owner != state.stream_owners.end();) {
        if (owner->second != number) {
            ++owner;
            continue;
        }
        if (auto stream = state.streams.find(owner->first); stream != state.streams.end()) {
            stop_stream(stream->second);
            state.streams.erase(stream);
        }
        // erase hands back the next entry, so the map is walked once and only this connection's
        // owners are removed.
        owner = state.stream_owners.erase(owner);
    }
}

void forget_connection(HostState& state, std::uint64_t number) {
    state.sessions.erase(number);
    std::erase_if(state.pending_pairings, [&](const PendingPairing& request) {
        return request.connection_number == number;
    });
    if (state.markers_owner == number) {
        state.markers_owner.reset();
        state.markers_generation += 1;
        state.services.display.markers->close_markers();
    }
    stop_streams_of(state, number);
}

} // namespace

void end_connection(Host& host, ClientSession& session, const std::string& reason) {
    // Done before the Host lock is taken, which the session's lock rule allows, since
    // close_session takes the send lock inside.
    session.close_session();
    log_info(fmt::format("connection {} closed ({}): {}", session.connection_number,
                         log_safe(session.session_label()), log_safe(reason)));
    {
        std::lock_guard guard(host.mutex);
        forget_connection(host.state, session.connection_number);
    }
    notify_state_changed(host);
}

} // namespace nolt
