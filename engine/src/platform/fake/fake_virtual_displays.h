#pragma once
// An in-process stand-in for the virtual display driver: a table of active displays, a driver
// that can be missing, and failures injected per operation. Records every call.

#include "display/virtual_displays.h"

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nolt::fake {

class FakeVirtualDisplays final : public VirtualDisplays {
  public:
    std::expected<void, HostError> add_virtual_display(const StoredDisplay& display) override;
    void remove_virtual_display(std::string_view display_id) override;
    std::expected<void, HostError> reset_virtual_display(const StoredDisplay& display) override;
    void remove_all_virtual_displays() override;
    bool is_virtual_display_active(std::string_view display_id) override;
    bool is_virtual_display_resetting(std::string_view display_id) override;
    ResetMark hold_reset_mark(std::string_view display_id) override;
    bool driver_usable() override { return usable; }
    std::vector<VirtualDisplayTarget> display_list_snapshot() override;

    bool usable = true;
    std::optional<HostError> add_failure; // every add fails while set
    std::deque<HostError> reset_failures; // each reset takes the first one, if any
    std::set<std::string, std::less<>> active;
    std::map<std::string, std::string, std::less<>> device_names; // shown monitors by id
    std::vector<std::string> calls; // "add id WxH@F", "remove id", "reset id WxH@F", ...
    std::vector<std::string> calls_while_marked;         // those made while a reset mark was held
    std::map<std::string, int, std::less<>> reset_marks; // marks held, by display id

  private:
    void record(std::string_view display_id, std::string call);
};

} // namespace nolt::fake
