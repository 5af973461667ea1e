#include "platform/fake/fake_markers.h"

#include <utility>

namespace nolt::fake {

std::vector<nlohmann::json>
FakeMarkers::show_markers(std::span<const VirtualDisplayTarget> virtual_targets,
                          MarkersClosedCallback on_closed) {
    calls.emplace_back("show");
    last_targets.assign(virtual_targets.begin(), virtual_targets.end());
    // Like the real service, a show without markers keeps no callback.
    pending_callback = next_markers.empty() ? nullptr : std::move(on_closed);
    return next_markers;
}

// Closed markers release their callback uncalled, as the marker thread does.
void FakeMarkers::close_markers() {
    calls.emplace_back("close");
    pending_callback = nullptr;
}

bool FakeMarkers::user_closes() {
    if (!pending_callback)
        return false;
    MarkersClosedCallback callback = std::exchange(pending_callback, nullptr);
    callback();
    return true;
}

} // namespace nolt::fake
