#pragma once
// Alignment markers on the physical monitors: which monitors get them, their layout, and the
// one marker thread at a time that shows them.

#include "platform/alignment_markers.h"
#include "platform/marker_windows.h"

#include <memory>

namespace nolt {

class MarkerService final : public AlignmentMarkers {
  public:
    MarkerService(std::shared_ptr<DisplayConfiguration> configuration,
                  std::unique_ptr<MarkerWindows> windows);
    // Asks a thread still showing markers to close them.
    ~MarkerService() override;

    std::vector<nlohmann::json> show_markers(std::span<const VirtualDisplayTarget> virtual_targets,
                                             MarkersClosedCallback on_closed) override;
    void close_markers() override;

  private:
    std::shared_ptr<DisplayConfiguration> configuration_;
    std::unique_ptr<MarkerWindows> windows_;
    std::unique_ptr<MarkerThreadHandle> thread_;
};

// The markers of every physical monitor (not the engine's virtual displays, not monitors
// without a display number), in monitor order and per monitor in corner order.
std::vector<Marker> desktop_markers(DisplayConfiguration& configuration,
                                    std::span<const VirtualDisplayTarget> virtual_targets);

} // namespace nolt
