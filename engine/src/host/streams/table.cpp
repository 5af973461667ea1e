/*
 * Keeps two maps in step: streams by id, and stream_owners from id to connection number. Each
 * session also holds per-stream records under its own stream lock. A lookup needs both an owner
 * match and a handle, and closing a stream removes it from both maps, stops it and clears its
 * session records.
 */
#include "host/streams/table.h"

#include "host/control/session_messages.h"
#include "host/streams/settings.h"

#include <limits>
#include <vector>

namespace nolt {

namespace {

// Clears the per-stream records used for dropping, key-frame requests and stream control. It takes
// the stream lock because the frame sink uses these records without the Host lock.
void forget_stream_in_session(ClientSession& session, std::uint32_t stream_id) {
    std::lock_guard guard(session.stream_mutex);
    auto& streams = session.stream_state;
    streams.dropping_streams.erase(stream_id);
    streams.last_keyframe_request.erase(stream_id);
    streams.stream_controls.erase(stream_id);
}

} // namespace

std::expected<StreamHandle*, HostError> find_client_stream(HostState& state,
                                                           std::optional<std::int64_t> stream_id,
                                                           std::uint64_t connection_number) {
    const auto no_such_stream = std::unexpected(HostError::not_found("no such stream"));
    // Stream ids are 32 bits wide: a larger value names no stream, and never the stream of
    // its low bits.
    if (!stream_id || *stream_id < 0 || *stream_id > std::numeric_limits<std::uint32_t>::max())
        return no_such_stream;
    const auto id = static_cast<std::uint32_t>(*stream_id);
    // Ownership is checked first, so another headset's stream id gives the same not_found as an
    // unknown one.
    auto owner = state.stream_owners.find(id);
    if (owner == state.stream_owners.end() || owner->second != connection_number)
        return no_such_stream;
    auto handle = state.streams.find(id);
    if (handle == state.streams.end())
        return no_such_stream;
    return &handle->second;
}

std::uint64_t pixel_rate_in_use(const HostState& state, std::uint64_t connection_number) {
    std::uint64_t total = 0;
    // Scans every stream and filters by owner; a stream with no owner entry is not counted.
    for (const auto& [id, handle] : state.streams) {
        auto owner = state.stream_owners.find(id);
        if (owner == state.stream_owners.end() || owner->second != connection_number)
            continue;
        if (!handle.paused)
            total += stream_pixel_rate(handle);
    }
    return total;
}

void register_stream_control(ClientSession& session, std::uint32_t stream_id,
                             Sender<StreamControl> control) {
    std::lock_guard guard(session.stream_mutex);
    session.stream_state.stream_controls.insert_or_assign(stream_id, std::move(control));
}

void close_stream(HostState& state, std::uint32_t stream_id, std::string_view reason, bool notify) {
    auto found = state.streams.find(stream_id);
    if (found == state.streams.end())
        return;
    // The handle is moved out and erased before stop_stream, so the stream is no longer in the
    // table while it stops.
    StreamHandle handle = std::move(found->second);
    state.streams.erase(found);
    stop_stream(handle);

    // With no owner entry or no live session, the stream is still stopped, but no session records
    // are cleared and no message is sent.
    auto owner = state.stream_owners.find(stream_id);
    if (owner == state.stream_owners.end())
        return;
    const std::uint64_t connection_number = owner->second;
    state.stream_owners.erase(owner);
    auto session = find_session(state, connection_number);
    if (!session)
        return;
    forget_stream_in_session(*session, stream_id);
    if (notify) {
        send_json(*session,
                  {{"type", "STREAM_CLOSED"}, {"streamId", stream_id}, {"reason", reason}});
    }
}

void stop_streams_for_display(HostState& state, std::string_view display_id,
                              std::string_view reason) {
    // Ids are collected first because close_stream erases from state.streams, which would
    // invalidate the loop's iteration.
    std::vector<std::uint32_t> ids;
    for (const auto& [id, handle] : state.streams) {
        if (handle.display_id == display_id)
            ids.push_back(id);
    }
    for (std::uint32_t id : ids)
        close_stream(state, id, reason, true);
}

void stop_all_streams(HostState& state) {
    // Unlike close_stream, this clears no session records and sends no STREAM_CLOSED.
    for (const auto& [id, handle] : state.streams)
        stop_stream(handle);
    state.streams.clear();
    state.stream_owners.clear();
}

} // namespace nolt
