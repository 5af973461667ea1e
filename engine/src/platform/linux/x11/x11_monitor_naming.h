#pragma once
// The device name (monitor_naming.h) of a RandR monitor as the server lists it.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <optional>
#include <string>

namespace nolt {

// `resources` gives the screen's output list (unplugged outputs too); without it only a RandR
// name of the device form gives a name.
std::optional<std::string> randr_monitor_device_name(Display* display, const XRRMonitorInfo& info,
                                                     const XRRScreenResources* resources);

} // namespace nolt
