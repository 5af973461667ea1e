#pragma once
// Where the marker windows go after other windows were mapped or restacked: above every
// ordinary window that covers them, never above an override-redirect one (a menu, a tooltip,
// a screen locker), which places itself and may raise itself again when covered. Pure.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace nolt::x11 {

enum class StackedKind {
    hidden,            // unmapped or input only: covers nothing
    ordinary,          // an application's window or a window manager's frame
    override_redirect, // placed by its own client, beside any window manager
    marker,
};

struct MarkerRestack {
    std::size_t marker = 0; // index into the stacking order
    std::size_t above = 0;  // the window it goes directly above
    friend bool operator==(const MarkerRestack&, const MarkerRestack&) = default;
};

// The stacking order is the root window's children from the bottom up. Each marker that an
// ordinary window covers goes directly above the topmost ordinary window of those above it,
// up to the first override-redirect one; the others stay.
std::vector<MarkerRestack> marker_restacks(std::span<const StackedKind> bottom_to_top);

// When the markers are next looked at: a burst of restacks (a window being dragged, or one
// that raises itself whenever it is covered) costs one look, and so at most one raise, per
// interval.
class RestackPacer {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit RestackPacer(std::chrono::milliseconds interval) : interval_(interval) {}

    // Something may have covered a marker.
    void want(TimePoint now);
    bool due(TimePoint now) const { return due_ && now >= *due_; }
    void looked(TimePoint now);
    // How long a wait for events may last: -1 (no limit) when no look is wanted.
    int timeout_ms(TimePoint now) const;

  private:
    std::chrono::milliseconds interval_;
    std::optional<TimePoint> due_;
    std::optional<TimePoint> last_;
};

} // namespace nolt::x11
