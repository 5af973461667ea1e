#pragma once
// Keeps the marker windows above the windows that other clients map or restack after them
// (marker_stacking.h says where they go). What each top-level window is (override-redirect,
// mapped, input only) is learnt from the root's substructure notices, and asked of the server
// only for a window not seen before, so a look costs one query of the stacking order.

#include "platform/linux/x11/marker_stacking.h"

#include <X11/Xlib.h>

#include <unordered_map>
#include <vector>

namespace nolt::x11 {

class MarkerStacker {
  public:
    // The root's substructure notices must be selected on `display` before the markers map.
    MarkerStacker(Display* display, std::vector<Window> markers);

    // Notes what a notice of the root's substructure says; true when it may have put another
    // window above a marker.
    bool take_event(const XEvent& event);
    // Restacks the markers that an ordinary window covers.
    void restack();

  private:
    struct Seen {
        bool override_redirect = false;
        bool mapped = false;
        bool input_only = false;
    };

    bool is_marker(Window window) const;
    StackedKind kind_of(Window window);

    Display* display_;
    Window root_;
    std::vector<Window> markers_;
    std::unordered_map<Window, Seen> seen_;
};

} // namespace nolt::x11
