#pragma once
// The program's own icon (a PNG compiled in): the window icon and the tray icon.

#include <cstdint>
#include <span>

namespace noltbox {

std::span<const std::uint8_t> embedded_icon_png();

} // namespace noltbox
