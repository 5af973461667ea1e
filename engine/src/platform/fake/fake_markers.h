#pragma once
// Alignment markers for tests: returns the descriptions the test sets, keeps the callback of
// the latest show so the test can play the user closing the markers, and records every call.

#include "platform/alignment_markers.h"

#include <string>
#include <vector>

namespace nolt::fake {

class FakeMarkers final : public AlignmentMarkers {
  public:
    std::vector<nlohmann::json> show_markers(std::span<const VirtualDisplayTarget> virtual_targets,
                                             MarkersClosedCallback on_closed) override;
    void close_markers() override;

    // Calls and releases the callback of the latest show, as the marker thread does when the
    // user clicks a close cross. Returns false when there is none.
    bool user_closes();

    std::vector<nlohmann::json> next_markers; // what show_markers returns
    std::vector<std::string> calls;           // "show" / "close"
    std::vector<VirtualDisplayTarget> last_targets;
    MarkersClosedCallback pending_callback;
};

} // namespace nolt::fake
