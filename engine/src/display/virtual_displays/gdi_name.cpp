/*
 * Maps a monitor target returned by the driver to the device name the desktop gives its source. It
 * finds the active display path that ends on that adapter and target, then asks for the name of
 * that path's source. Any failed lookup gives no name.
 */
#include "display/virtual_displays/gdi_name.h"

#include <algorithm>

namespace nolt::vdd {

std::optional<std::string> gdi_name_for_target(DisplayPaths& paths, const MonitorTarget& entry) {
    auto active = paths.active_paths();
    if (!active)
        return std::nullopt;
    const AdapterId adapter{entry.adapter_low, entry.adapter_high};
    auto path = std::ranges::find_if(*active, [&](const DisplayPath& p) {
        return p.target_adapter == adapter && p.target_id == entry.target_id;
    });
    if (path == active->end())
        return std::nullopt;
    auto name = paths.source_device_name(path->source_adapter, path->source_id);
    if (!name)
        return std::nullopt;
    // A fixed field of 32 characters, ended by its first NUL when there is one.
    std::string_view field = std::string_view(*name).substr(0, 32);
    return std::string(field.substr(0, field.find('\0')));
}

} // namespace nolt::vdd
