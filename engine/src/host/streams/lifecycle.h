#pragma once
// The bodies of the callbacks a stream thread reports through: whether the stream started, and
// why it stopped by itself. They run on the stream thread, hold only a weak reference to the
// Host and take its lock themselves.

#include "core/error.h"
#include "host/host.h"
#include "video/stream/callbacks.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace nolt {

// Answers the OPEN_STREAM: STREAM_OPENED (then the display list to everyone) on success, ERROR
// on failure (the stream is then closed). Nothing when the Host or the stream is gone.
void on_stream_started(const std::weak_ptr<Host>& host, std::optional<std::int64_t> request_id,
                       std::uint64_t connection_number, std::uint32_t stream_id,
                       const std::expected<void, HostError>& outcome);

// A stream that ended by itself: logged, closed with the reason told to its owner, and the
// display list broadcast.
void on_stream_stopped(const std::weak_ptr<Host>& host, std::uint32_t stream_id,
                       const std::string& reason);

StreamStartedCallback make_stream_started_callback(std::weak_ptr<Host> host,
                                                   std::optional<std::int64_t> request_id,
                                                   std::uint64_t connection_number,
                                                   std::uint32_t stream_id);
StreamStoppedCallback make_stream_stopped_callback(std::weak_ptr<Host> host,
                                                   std::uint32_t stream_id);

} // namespace nolt
