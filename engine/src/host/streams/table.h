#pragma once
// The server's bookkeeping of running streams: finding a headset's own stream, the pixel rate
// a headset's streams use, and closing streams (one, those of a display, or all). Everything
// here runs with the Host lock held.

#include "core/channel.h"
#include "core/error.h"
#include "host/connections/client_session.h"
#include "host/state.h"
#include "video/stream/control.h"
#include "video/stream/handle.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace nolt {

// The stream `stream_id` (as the control message carries it) when it belongs to the caller's
// connection; else not_found "no such stream", also for an id outside the unsigned 32 bits.
std::expected<StreamHandle*, HostError> find_client_stream(HostState& state,
                                                           std::optional<std::int64_t> stream_id,
                                                           std::uint64_t connection_number);

// Pixels per second the connection's running (not paused) streams count with.
std::uint64_t pixel_rate_in_use(const HostState& state, std::uint64_t connection_number);

// Lets the congestion rule reach the stream without the Host lock. Takes the stream lock.
void register_stream_control(ClientSession& session, std::uint32_t stream_id,
                             Sender<StreamControl> control);

// Stops the stream and forgets it; with `notify`, its owner hears STREAM_CLOSED with the
// reason. Neither broadcasts the display list nor signals a state change: callers do.
void close_stream(HostState& state, std::uint32_t stream_id, std::string_view reason, bool notify);

// Closes every stream showing the display, telling each owner.
void stop_streams_for_display(HostState& state, std::string_view display_id,
                              std::string_view reason);

// Stops every stream (shutdown).
void stop_all_streams(HostState& state);

} // namespace nolt
