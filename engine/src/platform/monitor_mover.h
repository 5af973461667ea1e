#pragma once
// Moving monitors of the desktop: positions are staged one monitor at a time, then committed
// together, so the desktop never shows a half-moved layout.

#include "platform/display_configuration.h"

#include <cstdint>
#include <expected>
#include <memory>

namespace nolt {

class MonitorMover {
  public:
    virtual ~MonitorMover() = default;
    // Stages the monitor's new top left corner (desktop pixels, the primary monitor at 0, 0).
    // The error is the system's result code.
    virtual std::expected<void, std::int32_t> stage_position(const MonitorRecord& monitor,
                                                             DesktopPoint position) = 0;
    // Applies every staged position at once.
    virtual std::expected<void, std::int32_t> commit() = 0;
};

// This machine's way of moving monitors; display/monitor_arrangement.h decides the moves.
std::unique_ptr<MonitorMover> system_monitor_mover();

} // namespace nolt
