#include "display/monitor_queries.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace nolt {

namespace {

constexpr std::string_view device_prefix = "\\\\.\\DISPLAY";

bool is_virtual_monitor(const MonitorRecord& monitor,
                        std::span<const VirtualDisplayTarget> virtual_targets) {
    return std::ranges::any_of(virtual_targets, [&](const VirtualDisplayTarget& target) {
        return target.device_name == monitor.device_name;
    });
}

std::optional<std::string> display_id_for_monitor(const MonitorRecord& monitor,
                                                  std::span<const VirtualDisplayTarget> targets) {
    for (const auto& target : targets) {
        if (target.device_name == monitor.device_name)
            return target.display_id;
    }
    return physical_display_id(monitor.device_name);
}

} // namespace

DisplayDeviceInfo display_device_info(DisplayConfiguration& configuration,
                                      std::string_view device_name) {
    DeviceDescription description = configuration.describe_device(device_name);
    return DisplayDeviceInfo{
        .name = description.text.empty() ? std::string("Display") : std::move(description.text),
        .width_mm = description.width_mm,
        .height_mm = description.height_mm,
    };
}

std::optional<std::uint32_t> display_number(std::string_view device_name) {
    if (device_name.size() <= device_prefix.size() || !device_name.starts_with(device_prefix))
        return std::nullopt;
    std::string_view rest = device_name.substr(device_prefix.size());
    if (rest.front() == '+')
        rest.remove_prefix(1);
    if (rest.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::string> physical_display_id(std::string_view device_name) {
    auto number = display_number(device_name);
    if (!number)
        return std::nullopt;
    return fmt::format("physical:{}", *number);
}

std::optional<MonitorRecord> primary_monitor(DisplayConfiguration& configuration) {
    auto monitors = configuration.enumerate_monitors();
    if (monitors.empty())
        return std::nullopt;
    auto primary = std::ranges::find_if(monitors, &MonitorRecord::primary);
    return primary != monitors.end() ? *primary : monitors.front();
}

nlohmann::json list_physical_displays(DisplayConfiguration& configuration,
                                      std::span<const VirtualDisplayTarget> virtual_targets) {
    nlohmann::json records = nlohmann::json::array();
    for (const auto& monitor : configuration.enumerate_monitors()) {
        if (is_virtual_monitor(monitor, virtual_targets))
            continue;
        auto id = physical_display_id(monitor.device_name);
        if (!id)
            continue;
        DisplayDeviceInfo info = display_device_info(configuration, monitor.device_name);
        records.push_back({
            {"id", *id},
            {"name", info.name},
            {"width", monitor.width},
            {"height", monitor.height},
            {"widthMm", info.width_mm},
            {"heightMm", info.height_mm},
            {"main", monitor.primary},
        });
    }
    return records;
}

std::optional<std::string>
display_under_cursor(DisplayConfiguration& configuration, CursorLookupCache& cache,
                     const std::function<std::vector<VirtualDisplayTarget>()>& virtual_targets) {
    auto position = configuration.cursor_position();
    if (!position)
        return std::nullopt;
    auto handle = configuration.monitor_from_point(*position);
    if (!handle || handle == cache.monitor)
        return cache.display_id;

    auto monitors = configuration.enumerate_monitors();
    auto monitor = std::ranges::find(monitors, *handle, &MonitorRecord::handle);
    cache.monitor = *handle;
    if (monitor == monitors.end()) {
        cache.display_id.reset();
        return std::nullopt;
    }
    cache.display_id = display_id_for_monitor(*monitor, virtual_targets());
    return cache.display_id;
}

} // namespace nolt
