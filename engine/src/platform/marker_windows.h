#pragma once
// The windows that show the alignment markers: a thread of their own that draws one square
// window per marker and closes them when asked or when the user clicks a close cross.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nolt {

// Called at most once, on the marker thread, when the user closed the markers; released
// uncalled in every other case. Never call the engine back with the Host lock held.
using MarkersClosedCallback = std::move_only_function<void()>;

// One QR code in one corner of a monitor, in desktop pixels (the primary monitor at 0, 0).
struct Marker {
    std::string display_id;            // "physical:{n}"
    std::string data;                  // the QR payload, "X{n}{corner}"
    std::vector<std::uint8_t> modules; // row by row from the top; 1 is dark
    std::uint32_t module_count = 0;    // modules per side
    double x_m = 0.0;                  // millimetres from the monitor's centre, right positive
    double y_m = 0.0;                  // millimetres from the monitor's centre, up positive
    std::int32_t window_left = 0;
    std::int32_t window_top = 0;
    std::int32_t window_size = 0; // code_size + 2 * quiet_zone
    std::int32_t quiet_zone = 0;
    std::int32_t code_size = 0;
};

// A running marker thread, as its starter sees it.
class MarkerThreadHandle {
  public:
    virtual ~MarkerThreadHandle() = default;
    // Set by the thread once its windows are gone.
    virtual bool finished() const = 0;
    // Asks the thread to close its windows; returns at once.
    virtual void post_close() = 0;
};

struct SpawnedMarkers {
    std::unique_ptr<MarkerThreadHandle> handle; // none when no thread runs
    std::vector<Marker> shown;                  // the markers whose windows exist, in order
};

class MarkerWindows {
  public:
    virtual ~MarkerWindows() = default;
    // Starts the thread "nolt-markers" for a non-empty list and waits (bounded) for its report.
    virtual SpawnedMarkers spawn_markers_thread(std::vector<Marker> markers,
                                                MarkersClosedCallback on_closed) = 0;
};

// This machine's marker windows.
std::unique_ptr<MarkerWindows> system_marker_windows();

} // namespace nolt
