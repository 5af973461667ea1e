// The host's display services: the platform's monitors, markers and arrangement. Before the
// platform is asked to move monitors, the engine checks the arrangement itself, the same on
// every platform.
#include "display/display_services.h"

#include <algorithm>

namespace nolt {

namespace {

struct MatchedMonitor {
    bool primary = false;
};

// The items that name a monitor of the desktop: one of the engine's virtual displays by its
// device name, or a physical monitor by its display id.
std::vector<MatchedMonitor> match_items(DisplayConfiguration& configuration,
                                        std::span<const ArrangementItem> items,
                                        std::span<const VirtualDisplayTarget> virtual_targets) {
    auto monitors = configuration.enumerate_monitors();
    std::vector<MatchedMonitor> matched;
    for (const auto& item : items) {
        auto target =
            std::ranges::find(virtual_targets, item.display_id, &VirtualDisplayTarget::display_id);
        auto monitor = std::ranges::find_if(monitors, [&](const MonitorRecord& m) {
            if (target != virtual_targets.end())
                return m.device_name == target->device_name;
            return physical_display_id(m.device_name) == item.display_id;
        });
        if (monitor != monitors.end())
            matched.push_back({monitor->primary});
    }
    return matched;
}

// Fewer than two monitors named leaves nothing to move; otherwise the main display must be
// among them before the platform moves anything.
class CheckedArrangement final : public DesktopArrangement {
  public:
    CheckedArrangement(std::shared_ptr<DisplayConfiguration> configuration,
                       std::unique_ptr<DesktopArrangement> platform)
        : configuration_(std::move(configuration)), platform_(std::move(platform)) {}

    std::expected<void, HostError>
    apply_arrangement(std::span<const ArrangementItem> items,
                      std::span<const VirtualDisplayTarget> virtual_targets) override {
        auto matched = match_items(*configuration_, items, virtual_targets);
        if (matched.size() < 2)
            return {};
        if (std::ranges::none_of(matched, &MatchedMonitor::primary))
            return std::unexpected(
                HostError::bad_request("arrangement must include the main display"));
        return platform_->apply_arrangement(items, virtual_targets);
    }

  private:
    std::shared_ptr<DisplayConfiguration> configuration_;
    std::unique_ptr<DesktopArrangement> platform_;
};

} // namespace

DisplayServices system_display_services() {
    auto configuration = system_display_configuration();
    DisplayServices services;
    services.markers = system_alignment_markers();
    services.arrangement =
        std::make_unique<CheckedArrangement>(configuration, system_desktop_arrangement());
    services.configuration = std::move(configuration);
    return services;
}

} // namespace nolt
