#pragma once
// QR-code alignment markers in the corners of the physical monitors, which the headset's
// camera uses to find the screens in the room.

#include "platform/display_configuration.h"
#include "platform/marker_windows.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace nolt {

class AlignmentMarkers {
  public:
    virtual ~AlignmentMarkers() = default;
    // Closes any markers shown, shows new ones and returns their descriptions
    // ({"data", "displayId", "xM", "yM"}), in monitor order. Called with the Host lock held.
    virtual std::vector<nlohmann::json>
    show_markers(std::span<const VirtualDisplayTarget> virtual_targets,
                 MarkersClosedCallback on_closed) = 0;
    // Asks the markers shown to close and returns at once.
    virtual void close_markers() = 0;
};

} // namespace nolt
