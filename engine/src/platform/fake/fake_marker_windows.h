#pragma once
// Marker windows for tests: records what each spawn was given, shows all or a chosen set of
// markers, and lets the test play the user's click on a close cross.

#include "platform/marker_windows.h"

#include <memory>
#include <optional>
#include <vector>

namespace nolt::fake {

class FakeMarkerWindows final : public MarkerWindows {
  public:
    SpawnedMarkers spawn_markers_thread(std::vector<Marker> markers,
                                        MarkersClosedCallback on_closed) override;

    // The state of one spawned thread, shared with its handle.
    struct Thread {
        std::vector<Marker> markers;
        MarkersClosedCallback on_closed;
        bool finished = false;
        int close_posts = 0;
    };

    // Ends the latest thread as a click on a close cross does. False without a running one.
    bool user_closes();

    std::vector<std::shared_ptr<Thread>> threads;
    std::optional<std::vector<bool>> shown; // per marker; absent: every window is created
    bool thread_fails = false;              // no report: no handle, nothing shown
};

} // namespace nolt::fake
