#pragma once
// What the machine lacks for a kind of display, as a text for the user.

#include "host/state.h"

#include <string>
#include <string_view>

namespace nolt {

inline constexpr std::string_view capture_missing_text =
    "Windows.Graphics.Capture is not available (needs Windows 10 1903 or later)";

// The first missing feature: screen capture, then (unless skipped) the display driver;
// empty when nothing is missing.
std::string platform_support_problem(PlatformServices& services, bool skip_driver_test);

} // namespace nolt
