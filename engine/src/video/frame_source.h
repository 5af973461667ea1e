#pragma once
// Where a stream's pictures come from: the test pattern or screen capture.

#include "core/error.h"
#include "core/wake_signal.h"
#include "video/video_frame.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace nolt {

// Created, used and released on one stream thread.
class FrameSource {
  public:
    virtual ~FrameSource() = default;

    virtual std::expected<void, HostError> configure(std::uint64_t width, std::uint64_t height,
                                                     std::uint64_t max_fps) = 0;

    // Waits at most about `timeout` for a new picture, and returns early without one when
    // `wake` is raised (the stream has a control message to act on). No value means no new
    // picture yet; an error text ends the stream.
    virtual std::expected<std::optional<CapturedFrame>, std::string>
    next_frame(std::chrono::nanoseconds timeout, WakeSignal& wake) = 0;

    // The same with nothing to cut the wait short.
    std::expected<std::optional<CapturedFrame>, std::string>
    next_frame(std::chrono::nanoseconds timeout) {
        WakeSignal never;
        return next_frame(timeout, never);
    }
};

// Called at most once, on the stream thread.
using SourceFactory =
    std::move_only_function<std::expected<std::unique_ptr<FrameSource>, HostError>()>;

} // namespace nolt
