#pragma once
// The picture source of captured displays: captures one monitor, keeps only the newest
// picture, converts it to NV12 at the stream's size and hands it over no faster than the
// stream's frame-rate cap allows. Created, used and released on its stream thread.

#include "core/error.h"
#include "platform/clock.h"
#include "platform/display_configuration.h"
#include "platform/screen_capture.h"
#include "video/frame_source.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace nolt {

// The monitor to capture now, or none.
using MonitorResolver = std::function<std::optional<MonitorHandle>()>;

// Whether a monitor that the resolver does not find is only away for a moment (its display is
// being made anew) rather than gone. Empty: never.
using MonitorPending = std::function<bool()>;

inline constexpr std::string_view capture_unavailable_text =
    "the display is not available for capture";

class CaptureSource final : public FrameSource {
  public:
    CaptureSource(MonitorResolver resolver, std::unique_ptr<CaptureDevice> device, Clock& clock,
                  MonitorPending pending = {});

    std::expected<void, HostError> configure(std::uint64_t width, std::uint64_t height,
                                             std::uint64_t max_fps) override;
    using FrameSource::next_frame;
    std::expected<std::optional<CapturedFrame>, std::string>
    next_frame(std::chrono::nanoseconds timeout, WakeSignal& wake) override;

    // Follows the resolver's monitor: starts a capture, or restarts it on another monitor.
    // While the monitor is pending, what runs is kept and nothing fails.
    std::expected<void, HostError> start_capture();

    std::uint64_t max_fps() const { return max_fps_; }
    bool capturing() const { return capture_ != nullptr; }

  private:
    std::expected<std::optional<CapturedFrame>, std::string> take_frame(CaptureFrame& frame);
    std::expected<void, std::string> copy_to_staging(CaptureSize content, CaptureFrame& frame);
    std::optional<CapturedFrame> read_frame_nv12();
    // Starts the capture now that it does not run (the monitor was away when it was due);
    // false when it cannot start.
    bool try_start_capture();
    void stop_capture();
    bool monitor_pending() const { return pending_ && pending_(); }

    Clock& clock_;
    MonitorResolver resolver_;
    MonitorPending pending_;
    std::unique_ptr<CaptureDevice> device_;
    Clock::MonoTime last_frame_at_;
    Clock::MonoTime last_start_check_at_;
    std::unique_ptr<MonitorCapture> capture_;
    MonitorHandle monitor_ = 0;
    CaptureSize pool_size_;
    std::unique_ptr<StagingTexture> staging_;
    CaptureSize staging_content_;
    std::uint64_t width_ = 1920;
    std::uint64_t height_ = 1080;
    std::uint64_t max_fps_ = 60;
    bool resized_ = false;
};

// The shortest time between two delivered pictures: nine tenths of a frame period.
std::chrono::microseconds min_frame_interval(std::uint64_t max_fps);

// A new source on a device made by `make_device` (on the calling thread).
std::expected<std::unique_ptr<CaptureSource>, HostError>
new_capture_source(MonitorResolver resolver, const CaptureDeviceFactory& make_device, Clock& clock,
                   MonitorPending pending = {});

// The body of a captured display's SourceFactory.
SourceFactory make_capture_source_factory(MonitorResolver resolver,
                                          CaptureDeviceFactory make_device, Clock& clock,
                                          MonitorPending pending = {});

} // namespace nolt
