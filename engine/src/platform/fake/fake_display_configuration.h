#pragma once
// A desktop of monitors for tests: a table of monitors and screen descriptions, a cursor that
// the test moves, and switches that make the cursor unreadable. Counts the system queries, so
// tests can tell whether a lookup happened.

#include "platform/display_configuration.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nolt::fake {

class FakeDisplayConfiguration final : public DisplayConfiguration {
  public:
    std::vector<MonitorRecord> enumerate_monitors() override;
    DeviceDescription describe_device(std::string_view device_name) override;
    std::optional<DesktopPoint> cursor_position() override;
    bool has_pointer() override { return pointer; }
    std::optional<MonitorHandle> monitor_from_point(DesktopPoint point) override;

    // Appends a monitor "\\.\DISPLAY{number}" with handle `number`.
    MonitorRecord& add_monitor(std::uint32_t number, std::int32_t left, std::int32_t top,
                               std::int64_t width, std::int64_t height, bool primary = false);

    std::vector<MonitorRecord> monitors;
    std::map<std::string, DeviceDescription> descriptions; // by device name
    std::optional<DesktopPoint> cursor;                    // absent: the read fails
    bool pointer = true;                                   // false: no pointer at all
    int enumerations = 0;
    int cursor_reads = 0;
};

} // namespace nolt::fake
