#pragma once
// QR-code alignment markers in the corners of the physical monitors, which the headset's
// camera uses to find the screens in the room.

#include "platform/display_configuration.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace nolt {

// Called at most once, on the marker thread, when the user closed the markers; released
// uncalled in every other case. Never call the engine back with the Host lock held.
using MarkersClosedCallback = std::move_only_function<void()>;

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

// This machine's marker windows.
std::unique_ptr<AlignmentMarkers> system_alignment_markers();

} // namespace nolt
