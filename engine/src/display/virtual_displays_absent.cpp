#include "display/virtual_displays.h"

namespace nolt {

namespace {

// No driver on this machine: every add fails the way a PC without the driver does.
class AbsentVirtualDisplays final : public VirtualDisplays {
  public:
    std::expected<void, HostError> add_virtual_display(const StoredDisplay&) override {
        return std::unexpected(HostError::unsupported(std::string(driver_missing_text)));
    }
    void remove_all_virtual_displays() override {}
    bool is_virtual_display_active(std::string_view) override { return false; }
    bool driver_usable() override { return false; }
};

} // namespace

std::unique_ptr<VirtualDisplays> new_virtual_displays() {
    return std::make_unique<AbsentVirtualDisplays>();
}

} // namespace nolt
