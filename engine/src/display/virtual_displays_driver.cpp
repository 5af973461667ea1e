// The host's virtual displays are the driver's: the table of monitors added through the SudoVDA
// driver, reached through the machine's device interfaces and display paths.
#include "display/virtual_displays.h"

namespace nolt {

namespace {

// Adapts DriverVirtualDisplays to the VirtualDisplays interface. Each override forwards unchanged
// to the single driver object it owns, so locking and errors are those of that object.
class DriverBackedVirtualDisplays final : public VirtualDisplays {
  public:
    explicit DriverBackedVirtualDisplays(vdd::VddEnvironment environment)
        : driver_(std::move(environment)) {}

    std::expected<void, HostError> add_virtual_display(const StoredDisplay& display) override {
        return driver_.add_virtual_display(display);
    }
    void remove_virtual_display(std::string_view display_id) override {
        driver_.remove_virtual_display(display_id);
    }
    std::expected<void, HostError> reset_virtual_display(const StoredDisplay& display) override {
        return driver_.reset_virtual_display(display);
    }
    void remove_all_virtual_displays() override { driver_.remove_all_virtual_displays(); }
    bool is_virtual_display_active(std::string_view display_id) override {
        return driver_.is_virtual_display_active(display_id);
    }
    bool is_virtual_display_resetting(std::string_view display_id) override {
        return driver_.is_virtual_display_resetting(display_id);
    }
    // The mark is returned by value and moves to the caller, and the display stays marked until
    // that object is destroyed.
    ResetMark hold_reset_mark(std::string_view display_id) override {
        return driver_.hold_reset_mark(display_id);
    }
    bool driver_usable() override { return driver_.driver_usable(); }
    std::vector<VirtualDisplayTarget> display_list_snapshot() override {
        return driver_.display_list_snapshot();
    }

  private:
    vdd::DriverVirtualDisplays driver_;
};

} // namespace

// Accepts any environment, so the caller can supply the device access, display paths, clock and
// ping starter.
std::unique_ptr<VirtualDisplays> new_driver_virtual_displays(vdd::VddEnvironment environment) {
    return std::make_unique<DriverBackedVirtualDisplays>(std::move(environment));
}

// Uses the system's device interfaces and display paths. The clock and ping starter keep their
// defaults: the system clock and detached ping threads.
std::unique_ptr<VirtualDisplays> new_virtual_displays() {
    return new_driver_virtual_displays(vdd::VddEnvironment{
        .device_io = system_device_io(),
        .display_paths = system_display_paths(),
    });
}

} // namespace nolt
