// What Linux offers of the display services: monitors and the cursor through X11 (none
// without an X display). Marker windows and moving monitors are not built for Linux: no
// marker is ever shown, and an arrangement that would move monitors is refused as unsupported.
#include "platform/alignment_markers.h"
#include "platform/desktop_arrangement.h"
#include "platform/display_configuration.h"

#include "core/log.h"
#include "platform/linux/x11_display_configuration.h"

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

class NoMonitorMoves final : public DesktopArrangement {
  public:
    std::expected<void, HostError>
    apply_arrangement(std::span<const ArrangementItem>,
                      std::span<const VirtualDisplayTarget>) override {
        return std::unexpected(
            HostError::unsupported("moving monitors is not supported on this PC"));
    }
};

} // namespace

std::shared_ptr<DisplayConfiguration> system_display_configuration() {
    return new_x11_display_configuration();
}

std::unique_ptr<AlignmentMarkers> system_alignment_markers() {
    return std::make_unique<NoMarkerWindows>();
}

std::unique_ptr<DesktopArrangement> system_desktop_arrangement() {
    return std::make_unique<NoMonitorMoves>();
}

} // namespace nolt
