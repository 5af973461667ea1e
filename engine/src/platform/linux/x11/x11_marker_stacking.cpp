/*
 * Decides which marker windows must go back above the root's other top-level windows. take_event
 * keeps the seen_ cache current from the root's substructure notices and tells the caller when a
 * restack may be needed. restack then reads the stacking order and classifies each window from the
 * lowest marker upward with kind_of. It hands the kinds to marker_restacks and puts each marker
 * that function names above the sibling it gives. kind_of asks the server only for a window
 * missing from the cache.
 */
#include "platform/linux/x11/x11_marker_stacking.h"

#include <algorithm>
#include <memory>

namespace nolt::x11 {

namespace {

// XQueryTree's children array has to be freed with XFree, and this deleter lets a unique_ptr do
// that.
struct XFreer {
    void operator()(Window* windows) const { XFree(windows); }
};

} // namespace

MarkerStacker::MarkerStacker(Display* display, std::vector<Window> markers)
    : display_(display), root_(DefaultRootWindow(display)), markers_(std::move(markers)) {}

bool MarkerStacker::is_marker(Window window) const {
    return std::ranges::find(markers_, window) != markers_.end();
}

bool MarkerStacker::take_event(const XEvent& event) {
    switch (event.type) {
    case MapNotify:
        // Notices about the markers themselves are ignored, so raising a marker never asks for
        // another restack.
        if (event.xmap.event != root_ || is_marker(event.xmap.window))
            return false;
        // Only cached windows are updated; an unseen window is queried by kind_of when it next
        // matters.
        if (auto seen = seen_.find(event.xmap.window); seen != seen_.end()) {
            seen->second.mapped = true;
            seen->second.override_redirect = event.xmap.override_redirect != 0;
        }
        return true;
    case UnmapNotify:
        if (event.xunmap.event != root_ || is_marker(event.xunmap.window))
            return false;
        if (auto seen = seen_.find(event.xunmap.window); seen != seen_.end())
            seen->second.mapped = false;
        return true; // what it covered may be an ordinary window over a marker
    case ConfigureNotify:
        if (event.xconfigure.event != root_ || is_marker(event.xconfigure.window))
            return false;
        if (auto seen = seen_.find(event.xconfigure.window); seen != seen_.end())
            seen->second.override_redirect = event.xconfigure.override_redirect != 0;
        return true;
    case CirculateNotify:
        // A circulate changes only the order, so nothing cached changes.
        return event.xcirculate.event == root_ && !is_marker(event.xcirculate.window);
    case DestroyNotify:
        if (event.xdestroywindow.event != root_)
            return false;
        // Dropping the entry means a window id the server hands out again is queried afresh, not
        // taken from stale state.
        seen_.erase(event.xdestroywindow.window);
        return true;
    case ReparentNotify:
        if (event.xreparent.event != root_)
            return false;
        seen_.erase(event.xreparent.window); // a window manager framing it, or letting it go
        return true;
    default:
        return false;
    }
}

StackedKind MarkerStacker::kind_of(Window window) {
    if (is_marker(window))
        return StackedKind::marker;
    auto seen = seen_.find(window);
    if (seen == seen_.end()) {
        XWindowAttributes attributes;
        // A failed query is not cached, so the window is asked about again on the next look.
        if (!XGetWindowAttributes(display_, window, &attributes))
            return StackedKind::hidden; // gone already
        seen = seen_
                   .insert_or_assign(window,
                                     Seen{
                                         .override_redirect = attributes.override_redirect != 0,
                                         .mapped = attributes.map_state != IsUnmapped,
                                         .input_only = attributes.c_class == InputOnly,
                                     })
                   .first;
    }
    // Unmapped and input-only windows draw nothing, so they cannot cover a marker.
    if (!seen->second.mapped || seen->second.input_only)
        return StackedKind::hidden;
    return seen->second.override_redirect ? StackedKind::override_redirect : StackedKind::ordinary;
}

void MarkerStacker::restack() {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root_, &root, &parent, &children, &count))
        return;
    std::unique_ptr<Window, XFreer> owned(children);
    // XQueryTree lists the children from bottom to top, and the indices into this copy are what
    // marker_restacks gets and gives back.
    const std::vector<Window> order(children, children + count);
    // Only what lies above the lowest marker can cover one.
    auto lowest = std::ranges::find_if(order, [&](Window w) { return is_marker(w); });
    // Windows below the lowest marker stay hidden and are never queried. With no marker in the
    // list, lowest is the end and every kind is hidden.
    std::vector<StackedKind> kinds(order.size(), StackedKind::hidden);
    for (auto it = lowest; it != order.end(); ++it)
        kinds[static_cast<std::size_t>(it - order.begin())] = kind_of(*it);
    for (const MarkerRestack& restack : marker_restacks(kinds)) {
        XWindowChanges changes{};
        changes.sibling = order[restack.above];
        changes.stack_mode = Above;
        // Each request puts the marker directly above its sibling in the stacking order.
        XConfigureWindow(display_, order[restack.marker], CWSibling | CWStackMode, &changes);
    }
}

} // namespace nolt::x11
