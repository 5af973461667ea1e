#pragma once
// The host's table of virtual monitors added through the display driver. It has its own
// lock, taken only inside the Host lock or with no lock held.

#include "core/error.h"
#include "core/records.h"
#include "display/virtual_displays/driver_virtual_displays.h"
#include "display/virtual_displays/reset_mark.h"
#include "display/virtual_displays/vdd_device.h"
#include "platform/display_configuration.h"

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nolt {

class VirtualDisplays {
  public:
    virtual ~VirtualDisplays() = default;
    virtual std::expected<void, HostError> add_virtual_display(const StoredDisplay& display) = 0;
    // Failures are logged only.
    virtual void remove_virtual_display(std::string_view) {}
    // Removes the display and adds it again with its new mode; not_found "virtual display
    // is not active" when it is not active.
    virtual std::expected<void, HostError> reset_virtual_display(const StoredDisplay&) {
        return std::unexpected(HostError::not_found("virtual display is not active"));
    }
    virtual void remove_all_virtual_displays() = 0;
    virtual bool is_virtual_display_active(std::string_view display_id) = 0;
    // A reset of the display is under way: its monitor is away for a moment and comes back.
    // Asked without the Host lock (by the display's captures).
    virtual bool is_virtual_display_resetting(std::string_view) { return false; }
    // Keeps the display marked as resetting while the result lives: a mode change holds it
    // over the reset and the roll-back after a failed one.
    virtual ResetMark hold_reset_mark(std::string_view) { return {}; }
    // The driver can be used: its device is open and healthy, or it can be found now.
    virtual bool driver_usable() = 0;
    // The active virtual displays that the desktop shows, with their device names.
    virtual std::vector<VirtualDisplayTarget> display_list_snapshot() { return {}; }
};

inline constexpr std::string_view driver_missing_text = vdd::driver_missing_text;

// The machine's table, talking to the driver through the machine's device interfaces.
std::unique_ptr<VirtualDisplays> new_virtual_displays();
// The same over the given system (tests).
std::unique_ptr<VirtualDisplays> new_driver_virtual_displays(vdd::VddEnvironment environment);

} // namespace nolt
