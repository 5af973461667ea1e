#pragma once
// The two ways a captured display finds its monitor: the main monitor (a mirror), or the
// monitor that shows one of the engine's virtual displays.

#include "display/capture/capture_source.h"
#include "platform/display_configuration.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nolt {

MonitorResolver primary_monitor_resolver(std::shared_ptr<DisplayConfiguration> configuration);

// `virtual_targets` lists the virtual displays that the desktop shows, with their device
// names; it is asked without the Host lock.
MonitorResolver
display_monitor_resolver(std::string display_id,
                         std::function<std::vector<VirtualDisplayTarget>()> virtual_targets,
                         std::shared_ptr<DisplayConfiguration> configuration);

} // namespace nolt
