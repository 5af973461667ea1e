#pragma once
// Display paths on X: the driver stand-in's targets (the root window's target list) that a
// RandR monitor of the screen shows now. Source and target carry the same adapter and id, and
// the source's device name is the monitor's name. Modes are the monitors' sizes.

#include "platform/display_paths.h"

#include <memory>

namespace nolt {

std::shared_ptr<DisplayPaths> new_x11_display_paths();

} // namespace nolt
