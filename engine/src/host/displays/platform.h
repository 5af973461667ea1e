#pragma once
// The monitor queries over the host's platform services. Host lock held.

#include "host/state.h"
#include "platform/display_configuration.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace nolt {

std::vector<VirtualDisplayTarget> virtual_display_targets(PlatformServices& services);
// The physical display records ("physicalDisplays" of HOST_INFO and DISPLAYS).
nlohmann::json physical_displays(PlatformServices& services);
std::optional<MonitorRecord> main_monitor(PlatformServices& services);
// The display that holds the mouse cursor now; keeps the cursor lookup cache current.
std::optional<std::string> cursor_display(PlatformServices& services);
// False when there is never a cursor to look up on this machine.
bool cursor_followable(PlatformServices& services);
// Screen capture works and the virtual display driver can be used.
bool virtual_display_supported(PlatformServices& services);

} // namespace nolt
