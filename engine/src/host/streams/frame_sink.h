#pragma once
// Where a stream's encoded frames go: straight into the owning session's send queue as video
// records, without the Host lock. When the connection cannot keep up, the congestion rule
// drops frames until a key frame can be sent again (a later frame would not decode without
// the ones dropped before it).

#include "host/connections/client_session.h"
#include "platform/clock.h"
#include "video/stream/callbacks.h"

#include <cstdint>
#include <memory>
#include <span>

namespace nolt {

// Above this backlog a stream starts dropping frames; below it a key frame ends drop mode.
inline constexpr std::uint64_t congestion_backlog_limit = 3145728; // 3 MiB

// The congestion rule for one encoded access unit of `stream_id`: queued as a record of type
// 17, or dropped (counted in `dropped_frames`). Runs on the stream thread; takes only the
// session's stream lock.
void deliver_video_frame(ClientSession& session, std::uint32_t stream_id, std::uint8_t flags,
                         std::uint64_t pts_us, std::uint64_t capture_us, std::uint32_t frame_no,
                         ByteBuffer bytes, Clock& clock = system_clock());

// The sink handed to a stream thread; it keeps the session alive as long as the stream runs.
FrameSink make_frame_sink(std::shared_ptr<ClientSession> session, std::uint32_t stream_id,
                          Clock& clock = system_clock());

} // namespace nolt
