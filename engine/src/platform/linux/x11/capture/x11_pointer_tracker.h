#pragma once
// Where the mouse pointer is and what it looks like, for drawing it into captured pictures
// without asking the server for every picture: XFixes tells when the pointer's image changes
// and XInput 2's raw motion when the pointer moved; only then is the server asked. Raw motion
// reaches a client that announces XInput 2.1 or later whatever grabs are active (a held button,
// an open menu, a window being moved); a 2.0 client gets none while any grab is active.

#include "platform/pointer_overlay.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace nolt {

struct PointerPlace {
    std::int64_t x = 0;
    std::int64_t y = 0;
    friend bool operator==(const PointerPlace&, const PointerPlace&) = default;
};

// The pointer as a picture shows it: its image and where its hot spot is on the root window
// (none while the pointer is on another screen or cannot be read).
struct PointerSnapshot {
    std::shared_ptr<const PointerImage> image;
    std::optional<PointerPlace> position;
    // What it covers of the root window; empty when there is nothing to draw.
    PointerBounds bounds() const;
};

// Follows the pointer on one connection; the connection's owner reads the events and hands
// them over. Where motion is not reported whatever the grabs (no XInput 2.1), the position is
// read for every picture.
class X11PointerTracker {
  public:
    explicit X11PointerTracker(Display* display);
    ~X11PointerTracker();
    X11PointerTracker(const X11PointerTracker&) = delete;
    X11PointerTracker& operator=(const X11PointerTracker&) = delete;

    // Selects the notifications and reads the pointer once.
    void start();
    // True when the event was one of the tracker's (it is then used up).
    bool take_event(const XEvent& event);
    // Makes the next update read the position: a pointer moved by a program (a warp) sends
    // no motion notice, so the owner asks now and then.
    void recheck_position() { moved_ = true; }
    // Asks the server for what the events said changed (also the events read meanwhile, while
    // the owner waited for a reply); when the image or the position did change, what the
    // pointer covered before.
    std::optional<PointerBounds> update();
    // Just before a picture is made: reads the position when no motion notice may have told
    // of a move.
    void prepare_picture();
    const PointerSnapshot& snapshot() const { return snapshot_; }

  private:
    void take_queued_events();
    void read_image();
    void read_position();
    void select(bool on);

    Display* display_;
    int fixes_event_base_ = -1;
    int input_opcode_ = -1;
    bool raw_motion_ = false;
    bool motion_through_grabs_ = false; // XInput 2.1 or later
    bool started_ = false;
    bool image_changed_ = false;
    bool moved_ = false;
    unsigned long cursor_serial_ = 0;
    PointerSnapshot snapshot_;
};

} // namespace nolt
