#pragma once
// The system's screen capture, cut where the Windows capture calls are: a capture device, a
// running capture of one monitor (capture item, frame pool and session together), the
// captured frames it hands out, and CPU-readable staging copies of them. Pacing, restarts,
// size changes and the conversion to NV12 are the caller's (display/capture/).

#include "core/error.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace nolt {

struct CaptureSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const CaptureSize&, const CaptureSize&) = default;
};

// A mapped staging texture: B, G, R, A bytes, `pitch` bytes from one row to the next.
struct MappedPixels {
    std::span<const std::uint8_t> bytes;
    std::uint64_t pitch = 0;
};

// A CPU-readable texture of a fixed size.
class StagingTexture {
  public:
    virtual ~StagingTexture() = default;
    virtual CaptureSize size() const = 0;
    // Valid until unmap; an error means "no picture this time".
    virtual std::expected<MappedPixels, std::string> map() = 0;
    virtual void unmap() = 0;
};

// One captured picture; closed (returned to its pool) when released.
class CaptureFrame {
  public:
    virtual ~CaptureFrame() = default;
    // The size of the picture's content; it may be smaller than the texture.
    virtual std::expected<CaptureSize, std::string> content_size() = 0;
    // The size of the texture that holds the picture.
    virtual std::expected<CaptureSize, std::string> texture_size() = 0;
    // Copies the whole texture into `staging`, which has the texture's size.
    virtual std::expected<void, std::string> copy_to(StagingTexture& staging) = 0;
};

// The capture of one monitor while it runs; released = session closed, then the pool.
class MonitorCapture {
  public:
    virtual ~MonitorCapture() = default;
    // The size of the capture item when the capture started.
    virtual CaptureSize item_size() const = 0;
    // The next queued frame, or none.
    virtual std::unique_ptr<CaptureFrame> try_get_next_frame() = 0;
    virtual std::expected<void, std::string> recreate_pool(CaptureSize size) = 0;
};

// The device that captures run on. Monitors are the handles of the monitor enumeration.
// Errors are HostErrors with the failing step's name.
class CaptureDevice {
  public:
    virtual ~CaptureDevice() = default;
    virtual std::expected<std::unique_ptr<MonitorCapture>, HostError>
    start_capture(std::uint64_t monitor) = 0;
    virtual std::expected<std::unique_ptr<StagingTexture>, std::string>
    create_staging(CaptureSize size) = 0;
};

// Creates a capture device on the calling thread.
using CaptureDeviceFactory =
    std::function<std::expected<std::unique_ptr<CaptureDevice>, HostError>()>;

// This machine's capture devices (platform/linux: the X server's).
CaptureDeviceFactory system_capture_device_factory();

} // namespace nolt
