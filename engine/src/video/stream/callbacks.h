#pragma once
// How a stream thread reports back to the server. All are called on the stream thread with
// no lock of the stream held.

#include "core/error.h"
#include "video/byte_buffer.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace nolt {

// Every delivered access unit: flags (frame_flags.h), presentation time, capture time
// (microseconds since 1970), the unit's number and its bytes, handed over so that they reach
// the connection without a copy. It runs between two pictures of the stream, so it must not
// block for long.
using FrameSink =
    std::move_only_function<void(std::uint8_t flags, std::uint64_t pts_us, std::uint64_t capture_us,
                                 std::uint32_t frame_no, ByteBuffer bytes)>;

// Called exactly once, when the stream's start has succeeded or failed.
using StreamStartedCallback = std::move_only_function<void(std::expected<void, HostError>)>;

// Called at most once: when a started stream ends by itself (not when it was stopped).
using StreamStoppedCallback = std::move_only_function<void(std::string reason)>;

} // namespace nolt
