#pragma once
// Marker windows on X11: override-redirect windows on a connection of the marker thread's own.

#include "platform/marker_windows.h"

#include <memory>

namespace nolt {

std::unique_ptr<MarkerWindows> new_x11_marker_windows();

} // namespace nolt
