// What Linux offers of the display services: monitors and the cursor through X11 (none
// without an X display), marker windows on X11 and moving the RandR monitors.
#include "platform/display_configuration.h"
#include "platform/marker_windows.h"
#include "platform/monitor_mover.h"

#include "platform/linux/x11/arrangement/x11_monitor_mover.h"
#include "platform/linux/x11/x11_display_configuration.h"
#include "platform/linux/x11/x11_marker_windows.h"

namespace nolt {

std::shared_ptr<DisplayConfiguration> system_display_configuration() {
    return new_x11_display_configuration();
}

std::unique_ptr<MarkerWindows> system_marker_windows() {
    return new_x11_marker_windows();
}

std::unique_ptr<MonitorMover> system_monitor_mover() {
    return new_x11_monitor_mover();
}

} // namespace nolt
