#pragma once
// The body of a stream thread: makes the source and the encoder, then loops taking control
// messages, waiting for pictures, encoding them and handing the units to the sink.

#include "core/channel.h"
#include "platform/clock.h"
#include "video/codec.h"
#include "video/encoders/video_encoder.h"
#include "video/frame_source.h"
#include "video/stream/callbacks.h"
#include "video/stream/control.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace nolt {

struct StreamThreadArgs {
    Receiver<StreamControl> control;
    std::shared_ptr<std::atomic<bool>> stop_flag;
    SharedEncoderFactory encoder_factory;
    FrameSink sink;
    StreamStartedCallback on_started;
    StreamStoppedCallback on_stopped;
    SourceFactory source_factory;
    // Even, at least 2.
    std::uint64_t width = 2;
    std::uint64_t height = 2;
    std::uint64_t max_fps = 1;
    std::uint64_t bitrate_kbps = 0;
    std::uint32_t stream_id = 0;
    Codec codec = Codec::h264;
    Clock* clock = nullptr;
};

// A control message cuts the wait for a picture short, so one pass may wait as long as the
// loop has nothing of its own to do: until a forced key frame or a repeat is due, or at most
// this long (which bounds how late a stop flag set without a Stop message is read).
inline constexpr std::chrono::milliseconds longest_frame_wait{100};
// How often the loop looks again at a deadline that has passed without its work being done
// (the last picture no longer has the stream's size): it waits for a new picture meanwhile.
inline constexpr std::chrono::milliseconds overdue_retry{10};
// A requested key frame is made from the last picture when no new one comes within this.
inline constexpr std::chrono::milliseconds keyframe_grace{40};
// Repeats of the last picture are spaced more than this apart, at most `max_repeats` of them.
inline constexpr std::chrono::milliseconds repeat_interval{250};
inline constexpr std::uint32_t max_repeats = 3;
// Encode failures in a row that end the stream.
inline constexpr std::uint32_t max_consecutive_failures = 5;
// Input pictures whose output has not come back yet.
inline constexpr std::size_t max_pending_timestamps = 64;

// The thread entry: names the thread "nolt-stream-{id}", runs the platform start-up, then
// run_stream.
void stream_thread(StreamThreadArgs args);

// The stream itself; returns when the stream ends. Tests run it on a thread of their own.
void run_stream(StreamThreadArgs args);

} // namespace nolt
