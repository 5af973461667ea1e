#pragma once
// How an X screen's RandR monitors are named the way the Windows desktop names its monitors.
// Pure rules, kept apart from Xlib so they can be tested without a server.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nolt {

// "\\.\DISPLAY{n}", stable while other monitors come and go: a RandR name that already has
// that form is kept (virtual monitors and tests name theirs so); otherwise n is one more than
// the index of the monitor's first output in the screen's output list, which keeps unplugged
// outputs listed. A monitor with neither has no device name.
std::optional<std::string> monitor_device_name(std::string_view randr_name,
                                               std::optional<std::size_t> first_output_index);

// The monitor name descriptor (tag 0xFC) of an EDID block, trailing blanks and the line feed
// that ends a short name removed, bytes outside printable ASCII as '?'; empty when the
// block has none.
std::string edid_monitor_name(std::span<const std::uint8_t> edid);

} // namespace nolt
