#pragma once
// The monitors of the desktop as the system reports them. `DisplayConfiguration` is the thin
// seam over the operating system's monitor calls; everything the engine concludes from them
// (physical display ids, the main monitor, the display under the cursor) is in
// display/monitor_queries.h and runs unchanged on every platform.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolt {

// Opaque per-monitor value from the enumeration; equal handles name the same monitor.
using MonitorHandle = std::uint64_t;

// One monitor in desktop coordinates (physical pixels, the primary monitor at 0, 0).
struct MonitorRecord {
    std::string device_name; // "\\.\DISPLAY{n}" for ordinary monitors
    MonitorHandle handle = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int32_t left = 0;
    std::int32_t top = 0;
    bool primary = false;
};

// What the system says about the screen behind a device name, before defaults are applied.
struct DeviceDescription {
    std::string text; // the monitor's model description; may be empty
    std::int32_t width_mm = 0;
    std::int32_t height_mm = 0;
};

struct DesktopPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// A virtual display of the engine that the desktop currently shows, and its device name.
struct VirtualDisplayTarget {
    std::string display_id;
    std::string device_name;
};

class DisplayConfiguration {
  public:
    virtual ~DisplayConfiguration() = default;
    // In the system's enumeration order; monitors whose details cannot be read are left out.
    virtual std::vector<MonitorRecord> enumerate_monitors() = 0;
    // Empty text and 0 x 0 mm when the system knows nothing about the screen.
    virtual DeviceDescription describe_device(std::string_view device_name) = 0;
    // Absent when the cursor position cannot be read.
    virtual std::optional<DesktopPoint> cursor_position() = 0;
    // False when the machine has no pointer at all for the life of the process (Linux without
    // an X display), so every cursor_position would be absent; a Windows desktop always has one.
    virtual bool has_pointer() { return true; }
    // The monitor that contains the point, with no fallback to the nearest one.
    virtual std::optional<MonitorHandle> monitor_from_point(DesktopPoint point) = 0;
};

// This machine's monitors (on Linux X11 and RandR; none without an X display).
std::shared_ptr<DisplayConfiguration> system_display_configuration();

} // namespace nolt
