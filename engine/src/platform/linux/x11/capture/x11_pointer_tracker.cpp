/*
 * Implements X11PointerTracker. The constructor finds XFixes and XInput 2, and start selects
 * cursor-change and raw-motion events on the root window. Events handed in, or left waiting in the
 * queue, only set the image_changed_ and moved_ flags; update then asks the server once and
 * returns what the pointer covered before a change. read_image gets the image and the position
 * together from XFixesGetCursorImage and keeps the last image while the cursor serial stays the
 * same; read_position asks XQueryPointer.
 */
#include "platform/linux/x11/capture/x11_pointer_tracker.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

#include <array>

namespace nolt {

namespace {

struct CursorImageFreer {
    void operator()(XFixesCursorImage* image) const { XFree(image); }
};

// The version announced: the server withholds raw events from a 2.0 client while any grab is
// active, and gives them to 2.1 and later clients whatever the grabs.
constexpr int announced_minor = 2;

} // namespace

PointerBounds PointerSnapshot::bounds() const {
    if (!image || !position)
        return {};
    return pointer_bounds(*image, position->x, position->y);
}

X11PointerTracker::X11PointerTracker(Display* display) : display_(display) {
    int error_base = 0;
    if (!XFixesQueryExtension(display_, &fixes_event_base_, &error_base))
        fixes_event_base_ = -1;
    int event_base = 0;
    if (XQueryExtension(display_, "XInputExtension", &input_opcode_, &event_base, &error_base)) {
        int major = 2;
        int minor = announced_minor;
        // The server answers with the version it supports, up to the one announced; a 2.0 answer
        // leaves motion_through_grabs_ false.
        raw_motion_ = XIQueryVersion(display_, &major, &minor) == Success && major >= 2;
        motion_through_grabs_ = raw_motion_ && (major > 2 || minor >= 1);
    }
}

X11PointerTracker::~X11PointerTracker() {
    // Selections are withdrawn only when start made them.
    if (started_)
        select(false);
}

void X11PointerTracker::select(bool on) {
    const Window root = DefaultRootWindow(display_);
    if (fixes_event_base_ >= 0)
        XFixesSelectCursorInput(display_, root, on ? XFixesDisplayCursorNotifyMask : 0);
    if (raw_motion_) {
        // The mask starts zeroed, so with on false the raw-motion selection is cleared.
        std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> mask{};
        if (on)
            XISetMask(mask.data(), XI_RawMotion);
        XIEventMask events{XIAllMasterDevices, static_cast<int>(mask.size()), mask.data()};
        XISelectEvents(display_, root, &events, 1);
    }
}

void X11PointerTracker::start() {
    select(true);
    started_ = true;
    read_image();
}

void X11PointerTracker::take_queued_events() {
    // The predicate repeats take_event's tests, so XCheckIfEvent removes only the tracker's events
    // and leaves all others queued in order.
    const auto ours = [](Display*, XEvent* event, XPointer self) -> Bool {
        const auto& tracker = *reinterpret_cast<const X11PointerTracker*>(self);
        const bool cursor = tracker.fixes_event_base_ >= 0 &&
                            event->type == tracker.fixes_event_base_ + XFixesCursorNotify;
        const bool motion = tracker.raw_motion_ && event->type == GenericEvent &&
                            event->xcookie.extension == tracker.input_opcode_ &&
                            event->xcookie.evtype == XI_RawMotion;
        return cursor || motion ? True : False;
    };
    // Only what already waits in the queue: the owner has just read the connection.
    if (XEventsQueued(display_, QueuedAlready) == 0)
        return;
    XEvent event;
    // Each matching event is removed and passed to take_event, which only sets the flags.
    while (XCheckIfEvent(display_, &event, ours, reinterpret_cast<XPointer>(this)))
        take_event(event);
}

bool X11PointerTracker::take_event(const XEvent& event) {
    if (fixes_event_base_ >= 0 && event.type == fixes_event_base_ + XFixesCursorNotify) {
        image_changed_ = true;
        return true;
    }
    if (raw_motion_ && event.type == GenericEvent && event.xcookie.extension == input_opcode_ &&
        event.xcookie.evtype == XI_RawMotion) {
        moved_ = true;
        return true;
    }
    return false;
}

std::optional<PointerBounds> X11PointerTracker::update() {
    take_queued_events();
    // With neither flag set, the server is not asked at all.
    if (!image_changed_ && !moved_)
        return std::nullopt;
    // The snapshot before the read is kept, so the caller can redraw where the pointer was.
    const PointerSnapshot before = snapshot_;
    // The image comes with the position, so one request answers both.
    if (image_changed_)
        read_image();
    else
        read_position();
    image_changed_ = false;
    moved_ = false;
    // The image compares by pointer. read_image keeps the same object while the serial is
    // unchanged, so a notice that changed nothing returns nullopt.
    if (snapshot_.image == before.image && snapshot_.position == before.position)
        return std::nullopt;
    return before.bounds();
}

void X11PointerTracker::prepare_picture() {
    // Without 2.1, moves made during a grab go unreported, so the position is read for every
    // picture.
    if (!motion_through_grabs_)
        read_position();
}

void X11PointerTracker::read_image() {
    if (fixes_event_base_ < 0) {
        read_position();
        return;
    }
    std::unique_ptr<XFixesCursorImage, CursorImageFreer> cursor(XFixesGetCursorImage(display_));
    if (!cursor) {
        read_position();
        return;
    }
    // The position is refreshed even when the image is reused below.
    snapshot_.position = PointerPlace{cursor->x, cursor->y};
    // Same serial as last time: the stored image still applies and is not rebuilt.
    if (snapshot_.image && cursor->cursor_serial == cursor_serial_)
        return;
    auto image = std::make_shared<PointerImage>();
    image->width = cursor->width;
    image->height = cursor->height;
    image->hot_x = cursor->xhot;
    image->hot_y = cursor->yhot;
    // Multiplied in size_t so the pixel count cannot overflow int.
    const std::size_t count = static_cast<std::size_t>(cursor->width) * cursor->height;
    image->argb.reserve(count);
    // Xlib hands the 32-bit pixels over in unsigned longs.
    for (std::size_t i = 0; i < count; ++i)
        image->argb.push_back(static_cast<std::uint32_t>(cursor->pixels[i]));
    snapshot_.image = std::move(image);
    cursor_serial_ = cursor->cursor_serial;
}

void X11PointerTracker::read_position() {
    Window root = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &root_x, &root_y,
                       &window_x, &window_y, &mask)) {
        // XQueryPointer returns False when the pointer is on another screen; the position is
        // cleared, so bounds comes out empty.
        snapshot_.position.reset();
        return;
    }
    snapshot_.position = PointerPlace{root_x, root_y};
}

} // namespace nolt
