#pragma once
// Desktop arrangement by moving the desktop's monitors: matches the items to monitors,
// computes the layout (display/arrangement_layout.h) and stages and commits the moves.

#include "platform/desktop_arrangement.h"
#include "platform/monitor_mover.h"

#include <memory>

namespace nolt {

class MonitorArrangement final : public DesktopArrangement {
  public:
    MonitorArrangement(std::shared_ptr<DisplayConfiguration> configuration,
                       std::unique_ptr<MonitorMover> mover);

    std::expected<void, HostError>
    apply_arrangement(std::span<const ArrangementItem> items,
                      std::span<const VirtualDisplayTarget> virtual_targets) override;

  private:
    std::shared_ptr<DisplayConfiguration> configuration_;
    std::unique_ptr<MonitorMover> mover_;
};

} // namespace nolt
