#include "display/capture/monitor_resolvers.h"

#include "display/monitor_queries.h"

#include <algorithm>

namespace nolt {

MonitorResolver primary_monitor_resolver(std::shared_ptr<DisplayConfiguration> configuration) {
    return [configuration = std::move(configuration)]() -> std::optional<MonitorHandle> {
        auto monitor = primary_monitor(*configuration);
        if (!monitor)
            return std::nullopt;
        return monitor->handle;
    };
}

MonitorResolver
display_monitor_resolver(std::string display_id,
                         std::function<std::vector<VirtualDisplayTarget>()> virtual_targets,
                         std::shared_ptr<DisplayConfiguration> configuration) {
    return [display_id = std::move(display_id), virtual_targets = std::move(virtual_targets),
            configuration = std::move(configuration)]() -> std::optional<MonitorHandle> {
        const auto targets = virtual_targets();
        auto target = std::ranges::find(targets, display_id, &VirtualDisplayTarget::display_id);
        if (target == targets.end() || target->device_name.empty())
            return std::nullopt;
        const auto monitors = configuration->enumerate_monitors();
        auto monitor =
            std::ranges::find(monitors, target->device_name, &MonitorRecord::device_name);
        if (monitor == monitors.end())
            return std::nullopt;
        return monitor->handle;
    };
}

} // namespace nolt
