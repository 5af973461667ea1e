#include "display/marker_service.h"

#include "core/log.h"
#include "display/marker_layout.h"
#include "display/monitor_queries.h"

#include <fmt/format.h>

#include <algorithm>

namespace nolt {

std::vector<Marker> desktop_markers(DisplayConfiguration& configuration,
                                    std::span<const VirtualDisplayTarget> virtual_targets) {
    std::vector<Marker> markers;
    for (const MonitorRecord& monitor : configuration.enumerate_monitors()) {
        if (std::ranges::find(virtual_targets, monitor.device_name,
                              &VirtualDisplayTarget::device_name) != virtual_targets.end())
            continue;
        auto number = display_number(monitor.device_name);
        if (!number)
            continue;
        DisplayDeviceInfo info = display_device_info(configuration, monitor.device_name);
        auto layout = marker_layout({
            .width_mm = static_cast<double>(info.width_mm),
            .height_mm = static_cast<double>(info.height_mm),
            .display_number = *number,
            .left = monitor.left,
            .top = monitor.top,
            .width =
                static_cast<std::int32_t>(std::clamp<std::int64_t>(monitor.width, 0, INT32_MAX)),
            .height =
                static_cast<std::int32_t>(std::clamp<std::int64_t>(monitor.height, 0, INT32_MAX)),
        });
        std::ranges::move(layout, std::back_inserter(markers));
    }
    return markers;
}

MarkerService::MarkerService(std::shared_ptr<DisplayConfiguration> configuration,
                             std::unique_ptr<MarkerWindows> windows)
    : configuration_(std::move(configuration)), windows_(std::move(windows)) {}

MarkerService::~MarkerService() {
    close_markers();
}

void MarkerService::close_markers() {
    if (thread_ && !thread_->finished())
        thread_->post_close();
    thread_.reset();
}

std::vector<nlohmann::json>
MarkerService::show_markers(std::span<const VirtualDisplayTarget> virtual_targets,
                            MarkersClosedCallback on_closed) {
    close_markers();
    std::vector<Marker> markers = desktop_markers(*configuration_, virtual_targets);
    SpawnedMarkers spawned;
    if (!markers.empty())
        spawned = windows_->spawn_markers_thread(std::move(markers), std::move(on_closed));
    // Without markers no thread starts and the callback goes uncalled.
    thread_ = std::move(spawned.handle);
    log_info(fmt::format("showing {} alignment markers", spawned.shown.size()));
    std::vector<nlohmann::json> descriptions;
    for (const Marker& marker : spawned.shown)
        descriptions.push_back(marker_json(marker));
    return descriptions;
}

} // namespace nolt
