/*
 * Builds a stream's handle and talks to its thread. spawn_stream makes the control channel and a
 * shared stop flag, moves everything the thread needs into StreamThreadArgs and starts a detached
 * thread; the handle keeps the sending side and the flag. After that the handle only sends
 * messages. set_stream_params works the encode size out again from the base size and scale on each
 * call, and stop_stream raises the flag before sending Stop, so the thread can tell a stop from an
 * end of its own.
 */
#include "video/stream/handle.h"

#include "core/log.h"
#include "video/stream/thread.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

namespace nolt {

// Examples: 1921 gives 1920, 1 gives 0 and then 2, and 0 gives 2.
std::uint64_t even_size(std::uint64_t value) {
    return std::max<std::uint64_t>(value & ~1ULL, 2);
}

// Example: base 1366 at scale 0.25 gives 341.5, which rounds to 342 and stays even; base 1080 at
// scale 0.1 is held to 0.25 and gives 270.
std::uint64_t scaled_size(std::uint64_t base, double scale) {
    // Written so that a NaN scale counts as the smallest one.
    const double clamped = scale >= 0.25 ? std::min(scale, 1.0) : 0.25;
    // std::round rounds halves away from zero.
    const double rounded = std::round(static_cast<double>(base) * clamped);
    return even_size(static_cast<std::uint64_t>(rounded));
}

std::expected<StreamHandle, HostError>
spawn_stream(std::uint32_t stream_id, std::string display_id, Codec codec, std::uint64_t width,
             std::uint64_t height, std::uint64_t max_fps, std::uint64_t bitrate_kbps,
             SourceFactory source_factory, SharedEncoderFactory encoder_factory, FrameSink sink,
             StreamStartedCallback on_started, StreamStoppedCallback on_stopped, Clock& clock) {
    auto [sender, receiver] = make_channel<StreamControl>();
    auto stop_flag = std::make_shared<std::atomic<bool>>(false);

    // The thread gets even sizes, but the handle below keeps the raw base size, so scaled_size
    // always starts from the display's own size.
    StreamThreadArgs args{
        .control = std::move(receiver),
        .stop_flag = stop_flag,
        .encoder_factory = std::move(encoder_factory),
        .sink = std::move(sink),
        .on_started = std::move(on_started),
        .on_stopped = std::move(on_stopped),
        .source_factory = std::move(source_factory),
        .width = even_size(width),
        .height = even_size(height),
        .max_fps = max_fps,
        .bitrate_kbps = bitrate_kbps,
        .stream_id = stream_id,
        .codec = codec,
        .clock = &clock,
    };
    try {
        // The thread is never joined; it ends on Stop, on a closed channel or on the stop flag.
        std::thread(stream_thread, std::move(args)).detach();
    } catch (const std::system_error& error) {
        log_error(fmt::format("stream {}: spawn stream thread: {}", stream_id, error.what()));
        return std::unexpected(
            HostError::internal(fmt::format("spawn stream thread: {}", error.code().message())));
    }

    // A new handle is unscaled and unpaused; the server edits these fields and then passes the
    // handle to set_stream_params.
    return StreamHandle{
        .control = std::move(sender),
        .display_id = std::move(display_id),
        .stop_flag = std::move(stop_flag),
        .width = width,
        .height = height,
        .max_fps = max_fps,
        .bitrate_kbps = bitrate_kbps,
        .scale = 1.0,
        .stream_id = stream_id,
        .codec = codec,
        .paused = false,
    };
}

void set_stream_params(const StreamHandle& handle) {
    handle.control.send(stream_control::SetParams{
        .paused = handle.paused,
        .max_fps = handle.max_fps,
        .bitrate_kbps = handle.bitrate_kbps,
        .width = scaled_size(handle.width, handle.scale),
        .height = scaled_size(handle.height, handle.scale),
    });
}

void request_keyframe(const StreamHandle& handle) {
    handle.control.send(stream_control::RequestKeyframe{});
}

void stop_stream(const StreamHandle& handle) {
    // The flag is stored before Stop is queued, so a thread in the middle of a pass sees it in
    // end_with and ends without calling on_stopped. A handle with no flag only gets the message.
    if (handle.stop_flag)
        handle.stop_flag->store(true, std::memory_order_seq_cst);
    handle.control.send(stream_control::Stop{});
}

} // namespace nolt
