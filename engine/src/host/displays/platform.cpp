#include "host/displays/platform.h"

#include "display/monitor_queries.h"
#include "platform/os_facts.h"

namespace nolt {

std::vector<VirtualDisplayTarget> virtual_display_targets(PlatformServices& services) {
    return services.virtual_displays->display_list_snapshot();
}

nlohmann::json physical_displays(PlatformServices& services) {
    return list_physical_displays(*services.display.configuration,
                                  virtual_display_targets(services));
}

std::optional<MonitorRecord> main_monitor(PlatformServices& services) {
    return primary_monitor(*services.display.configuration);
}

std::optional<std::string> cursor_display(PlatformServices& services) {
    return display_under_cursor(*services.display.configuration, services.display.cursor_cache,
                                [&] { return virtual_display_targets(services); });
}

bool cursor_followable(PlatformServices& services) {
    return services.display.configuration->has_pointer();
}

bool virtual_display_supported(PlatformServices& services) {
    return capture_supported() && services.virtual_displays->driver_usable();
}

} // namespace nolt
