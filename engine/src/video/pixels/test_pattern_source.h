#pragma once
// The picture source of a test display: grid, colour bars, resolution wedges, its number and
// size, a moving block and a running clock, paced to the stream's frame rate.

#include "platform/clock.h"
#include "video/byte_buffer.h"
#include "video/frame_source.h"
#include "video/pixels/nv12_draw.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace nolt {

struct RecycledPictures;

class TestPatternSource final : public FrameSource {
  public:
    // Starts at 1920 x 1080 and 60 pictures per second; the first picture is due at once.
    TestPatternSource(std::uint32_t label, Clock& clock);

    std::expected<void, HostError> configure(std::uint64_t width, std::uint64_t height,
                                             std::uint64_t max_fps) override;
    using FrameSource::next_frame;
    std::expected<std::optional<CapturedFrame>, std::string>
    next_frame(std::chrono::nanoseconds timeout, WakeSignal& wake) override;

    std::uint64_t counter() const { return counter_; }

  private:
    // Waits for the next due time; false when it is further away than `timeout` or `wake`
    // cut the wait short (the schedule is then left as it was).
    bool wait_until_due(std::chrono::nanoseconds timeout, WakeSignal& wake);
    const VideoFrame& background();
    // A picture holding the background, taken back from an earlier one when one is free.
    std::unique_ptr<VideoFrame> blank_picture();

    std::optional<VideoFrame> background_;
    Clock::MonoTime next_due_;
    std::uint64_t width_ = 1920;
    std::uint64_t height_ = 1080;
    std::uint64_t max_fps_ = 60;
    std::uint64_t counter_ = 0;
    std::uint32_t label_ = 0;
    Clock& clock_;
    // Pictures the stream has let go of: each is the background with an overlay drawn in.
    std::shared_ptr<RecycledPictures> recycled_;
};

// The static part of the test picture at a size: everything but the block and the clock.
VideoFrame draw_test_background(std::uint64_t width, std::uint64_t height, std::uint32_t label);

// Draws the moving block and the clock line of picture number `counter` at `unix_us`.
void draw_test_overlay(VideoFrame& picture, std::uint64_t counter, std::uint64_t unix_us);

// A source factory for a test display numbered `label`.
SourceFactory make_test_source(std::uint32_t label, Clock& clock = system_clock());

} // namespace nolt
