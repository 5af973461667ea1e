#pragma once
// The desktop's monitors through Xlib and RandR monitors. Coordinates are translated so the
// primary monitor sits at (0, 0), as on the Windows desktop, and monitors are named
// "\\.\DISPLAY{n}" by platform/linux/x11/monitor_naming.h, so a monitor keeps its name while
// others come and go. Without an X display there are no monitors and no cursor position.

#include "platform/display_configuration.h"

#include <memory>

namespace nolt {

std::shared_ptr<DisplayConfiguration> new_x11_display_configuration();

} // namespace nolt
