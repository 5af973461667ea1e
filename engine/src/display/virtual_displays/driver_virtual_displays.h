#pragma once
// The engine's dialogue with the SudoVDA driver: adding a virtual monitor of a display's size
// and refresh rate, waiting until the desktop shows it and setting its mode, removing it
// again, and the table of the monitors this process added. The device is opened on the first
// add and kept alive by a ping thread; when a ping fails, the next add starts afresh.
//
// add, remove, reset and remove_all run under the Host lock, one at a time; the table may
// also be read alone (display_list_snapshot from a stream thread).

#include "core/error.h"
#include "core/records.h"
#include "display/virtual_displays/reset_mark.h"
#include "display/virtual_displays/vdd_ping.h"
#include "display/virtual_displays/virtual_display_table.h"
#include "platform/clock.h"
#include "platform/device_io.h"
#include "platform/display_configuration.h"
#include "platform/display_paths.h"

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolt::vdd {

// The system around the driver dialogue.
struct VddEnvironment {
    std::shared_ptr<DeviceIo> device_io;
    std::shared_ptr<DisplayPaths> display_paths;
    Clock* clock = &system_clock(); // attach wait and reset pause
    PingThreadStarter start_ping_thread = detached_ping_threads();
};

class DriverVirtualDisplays {
  public:
    explicit DriverVirtualDisplays(VddEnvironment environment);

    std::expected<void, HostError> add_virtual_display(const StoredDisplay& display);
    // Failures are logged only.
    void remove_virtual_display(std::string_view display_id);
    // Removes the monitor and adds it in the display's new mode; not_found "virtual display
    // is not active" when it is not active.
    std::expected<void, HostError> reset_virtual_display(const StoredDisplay& display);
    void remove_all_virtual_displays();
    bool is_virtual_display_active(std::string_view display_id) const;
    // A reset of the display is under way: its monitor is away for a moment and comes back.
    bool is_virtual_display_resetting(std::string_view display_id) const;
    // Marks the display as resetting while the result lives, bounded by the time of a reset
    // and of a roll-back after it.
    ResetMark hold_reset_mark(std::string_view display_id);
    // The device is open and healthy, or the driver's device interface is found now.
    bool driver_usable();
    // The displays of the table that the desktop shows, with their device names.
    std::vector<VirtualDisplayTarget> display_list_snapshot() const;

    const std::shared_ptr<VirtualDisplayTable>& table() const { return table_; }

  private:
    std::expected<void, HostError> ensure_device();
    std::optional<std::string> wait_for_attach(const MonitorTarget& target);
    void apply_mode(const std::string& device_name, const StoredDisplay& display);

    VddEnvironment environment_;
    std::shared_ptr<VirtualDisplayTable> table_ = std::make_shared<VirtualDisplayTable>();
    std::shared_ptr<std::atomic<bool>> lost_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<DeviceHandle> device_;
};

} // namespace nolt::vdd
