// The host's display services: the platform's monitors, and markers and arrangement whose
// logic is the engine's own, over the platform's marker windows and monitor moves.
#include "display/display_services.h"

#include "display/marker_service.h"
#include "display/monitor_arrangement.h"

namespace nolt {

DisplayServices system_display_services() {
    auto configuration = system_display_configuration();
    DisplayServices services;
    services.markers = std::make_unique<MarkerService>(configuration, system_marker_windows());
    services.arrangement =
        std::make_unique<MonitorArrangement>(configuration, system_monitor_mover());
    services.configuration = std::move(configuration);
    return services;
}

} // namespace nolt
