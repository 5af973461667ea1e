#pragma once
// The server's handle on a running stream thread, and how the server talks to it.

#include "core/channel.h"
#include "core/error.h"
#include "platform/clock.h"
#include "video/codec.h"
#include "video/encoders/video_encoder.h"
#include "video/frame_source.h"
#include "video/stream/callbacks.h"
#include "video/stream/control.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace nolt {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Owned by the server's stream table and used under its lock.
struct StreamHandle {
    // Unbounded: sending never waits; a send after the thread ended is ignored.
    Sender<StreamControl> control;
    std::string display_id;
    // Set (before Stop is sent) when the server stops the stream.
    StopFlag stop_flag;
    // The base size: the display's size as passed in (not made even).
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t max_fps = 0;
    std::uint64_t bitrate_kbps = 0;
    double scale = 1.0;
    std::uint32_t stream_id = 0;
    Codec codec = Codec::h264;
    bool paused = false;
};

// Starts the stream thread "nolt-stream-{id}" and returns at once; the source and the encoder
// are made on the thread, which reports through the callbacks. Fails only when the system
// refuses to start a thread (the callbacks are then dropped uncalled).
std::expected<StreamHandle, HostError>
spawn_stream(std::uint32_t stream_id, std::string display_id, Codec codec, std::uint64_t width,
             std::uint64_t height, std::uint64_t max_fps, std::uint64_t bitrate_kbps,
             SourceFactory source_factory, SharedEncoderFactory encoder_factory, FrameSink sink,
             StreamStartedCallback on_started, StreamStoppedCallback on_stopped,
             Clock& clock = system_clock());

// Sends the handle's current settings, with the encode size worked out from its scale.
void set_stream_params(const StreamHandle& handle);
void request_keyframe(const StreamHandle& handle);
// Sets the stop flag, then sends Stop.
void stop_stream(const StreamHandle& handle);

// Lowest bit cleared, at least 2: the sizes a stream encodes at.
std::uint64_t even_size(std::uint64_t value);

// One side of the encode size: base x scale (scale held within 0.25 .. 1.0), rounded with
// halves away from zero, then made even. The server's pixel-rate accounting uses it too.
std::uint64_t scaled_size(std::uint64_t base, double scale);

} // namespace nolt
