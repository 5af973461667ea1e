// What Linux offers of the display services: monitors and the cursor through X11 (none
// without an X display). Marker windows and moving monitors are not built for Linux: no
// marker is ever shown, and an arrangement that would move monitors is refused as unsupported.
#include "display/display_services.h"

#include "core/log.h"
#include "platform/linux/x11_display_configuration.h"

#include <algorithm>

namespace nolt {

namespace {

class NoMarkerWindows final : public AlignmentMarkers {
  public:
    std::vector<nlohmann::json> show_markers(std::span<const VirtualDisplayTarget>,
                                             MarkersClosedCallback) override {
        // The callback is released uncalled: nothing is shown that a user could close.
        log_info("showing 0 alignment markers");
        return {};
    }
    void close_markers() override {}
};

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

class NoMonitorMoves final : public DesktopArrangement {
  public:
    explicit NoMonitorMoves(std::shared_ptr<DisplayConfiguration> configuration)
        : configuration_(std::move(configuration)) {}

    std::expected<void, HostError>
    apply_arrangement(std::span<const ArrangementItem> items,
                      std::span<const VirtualDisplayTarget> virtual_targets) override {
        auto matched = match_items(*configuration_, items, virtual_targets);
        if (matched.size() < 2)
            return {};
        if (std::ranges::none_of(matched, &MatchedMonitor::primary))
            return std::unexpected(
                HostError::bad_request("arrangement must include the main display"));
        return std::unexpected(
            HostError::unsupported("moving monitors is not supported on this PC"));
    }

  private:
    std::shared_ptr<DisplayConfiguration> configuration_;
};

} // namespace

DisplayServices system_display_services() {
    auto configuration = new_x11_display_configuration();
    DisplayServices services;
    services.markers = std::make_unique<NoMarkerWindows>();
    services.arrangement = std::make_unique<NoMonitorMoves>(configuration);
    services.configuration = std::move(configuration);
    return services;
}

} // namespace nolt
