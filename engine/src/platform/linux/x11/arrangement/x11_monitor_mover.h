#pragma once
// Moving the RandR 1.5 monitors of the X server.

#include "platform/monitor_mover.h"

#include <memory>

namespace nolt {

std::unique_ptr<MonitorMover> new_x11_monitor_mover();

} // namespace nolt
