#include "platform/fake/fake_display_configuration.h"

#include <fmt/format.h>

namespace nolt::fake {

std::vector<MonitorRecord> FakeDisplayConfiguration::enumerate_monitors() {
    ++enumerations;
    return monitors;
}

DeviceDescription FakeDisplayConfiguration::describe_device(std::string_view device_name) {
    auto found = descriptions.find(std::string(device_name));
    return found != descriptions.end() ? found->second : DeviceDescription{};
}

std::optional<DesktopPoint> FakeDisplayConfiguration::cursor_position() {
    ++cursor_reads;
    return cursor;
}

std::optional<MonitorHandle> FakeDisplayConfiguration::monitor_from_point(DesktopPoint point) {
    for (const auto& m : monitors) {
        if (point.x >= m.left && point.x < m.left + m.width && point.y >= m.top &&
            point.y < m.top + m.height)
            return m.handle;
    }
    return std::nullopt;
}

MonitorRecord& FakeDisplayConfiguration::add_monitor(std::uint32_t number, std::int32_t left,
                                                     std::int32_t top, std::int64_t width,
                                                     std::int64_t height, bool primary) {
    monitors.push_back(MonitorRecord{
        .device_name = fmt::format("\\\\.\\DISPLAY{}", number),
        .handle = number,
        .width = width,
        .height = height,
        .left = left,
        .top = top,
        .primary = primary,
    });
    return monitors.back();
}

} // namespace nolt::fake
