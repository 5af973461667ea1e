#pragma once
// Screen capture on an X server: MIT-SHM grabs of a RandR monitor's rectangle with the mouse
// pointer drawn over them, a frame only on change (and once at the start): DAMAGE tells when
// the picture changed, XFixes and XInput 2 when the pointer did, and the rectangle follows the
// monitor when it moves or changes its size. Every capture device has an X connection of its
// own, used by its stream thread only.

#include "platform/os_facts.h"
#include "platform/screen_capture.h"

#include <memory>

namespace nolt {

// Opens a capture device on the display named by DISPLAY.
std::expected<std::unique_ptr<CaptureDevice>, HostError> new_x11_capture_device();

// Capture works when an X display is reachable with MIT-SHM, DAMAGE and XFIXES, and its
// default visual is 32-bit B, G, R, X true colour.
std::shared_ptr<CaptureProbe> new_x11_capture_probe();

} // namespace nolt
