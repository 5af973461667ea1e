#pragma once
// The device name under which the desktop shows a monitor of the driver.

#include "display/virtual_displays/vdd_protocol.h"
#include "platform/display_paths.h"

#include <optional>
#include <string>

namespace nolt::vdd {

// The source name of the first active path that ends on the entry's adapter and target;
// absent when none does or the system cannot say.
std::optional<std::string> gdi_name_for_target(DisplayPaths& paths, const MonitorTarget& entry);

} // namespace nolt::vdd
