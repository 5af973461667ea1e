/*
 * Keeps a process-wide table from connection to the open XErrorTrap's state, which the one
 * installed error handler consults so each protocol error lands in the trap of the connection that
 * made it. A trap registers its State when built, stacking on any trap already open on that
 * connection, and restores that one when destroyed. sync() flushes the connection and hands back
 * the first error recorded since the trap's starting serial. Small helpers give atom names and the
 * root window's current size.
 */
#include "platform/linux/x11/x11_objects.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace nolt {

namespace {

// The open traps by connection. Xlib calls the handler on the thread that reads the error from
// its connection, so the table is shared by every thread that talks to X.
struct TrapTable {
    std::mutex mutex;
    std::unordered_map<Display*, XErrorTrap::State*> open;
};

TrapTable& traps() {
    static TrapTable table;
    return table;
}

// Keeps only the first error whose serial is at or after the trap's first_serial, so errors of
// requests sent before the trap opened are dropped, and later ones wait until sync() takes the
// first. Returning 0 lets Xlib carry on.
int record_x_error(Display* display, XErrorEvent* error) {
    TrapTable& table = traps();
    std::lock_guard guard(table.mutex);
    auto trap = table.open.find(display);
    if (trap == table.open.end())
        return 0;
    XErrorTrap::State& state = *trap->second;
    if (error->serial < state.first_serial || state.first_error)
        return 0;
    state.first_error = XErrorRecord{
        .error_code = error->error_code,
        .request_code = error->request_code,
        .minor_code = error->minor_code,
        .serial = error->serial,
    };
    return 0;
}

} // namespace

std::string x11_atom_name(Display* display, Atom atom) {
    std::string text;
    if (char* name = XGetAtomName(display, atom)) {
        text = name;
        XFree(name);
    }
    return text;
}

std::optional<CurrentScreenSize> current_screen_size(Display* display) {
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (!XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &width, &height, &border,
                      &depth))
        return std::nullopt;
    const int screen = DefaultScreen(display);
    // Scales the starting millimetres by current over starting pixels, so density stays fixed: 600
    // mm at 1920 px, now 3840 px, gives 600 * 3840 / 1920 = 1200 mm. The max guards a zero
    // starting size.
    const auto millimetres = [](int started_mm, unsigned pixels, int started_pixels) {
        return static_cast<std::int32_t>(std::int64_t{started_mm} * pixels /
                                         std::max(started_pixels, 1));
    };
    return CurrentScreenSize{
        .width = static_cast<std::int32_t>(width),
        .height = static_cast<std::int32_t>(height),
        .width_mm =
            millimetres(DisplayWidthMM(display, screen), width, DisplayWidth(display, screen)),
        .height_mm =
            millimetres(DisplayHeightMM(display, screen), height, DisplayHeight(display, screen)),
    };
}

void install_quiet_x_error_handler() {
    static std::once_flag handler_once;
    std::call_once(handler_once, [] { XSetErrorHandler(&record_x_error); });
}

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
    install_quiet_x_error_handler();
    // NextRequest is the serial the next request will carry, so only requests made from here on
    // count.
    state_.first_serial = NextRequest(display);
    TrapTable& table = traps();
    std::lock_guard guard(table.mutex);
    // operator[] makes a null slot when no trap is open on this connection, so previous_ is null
    // exactly then.
    XErrorTrap::State*& slot = table.open[display];
    previous_ = slot;
    slot = &state_;
}

XErrorTrap::~XErrorTrap() {
    // Errors of requests still on their way belong to this trap, not to whoever comes next.
    XSync(display_, False);
    TrapTable& table = traps();
    std::lock_guard guard(table.mutex);
    if (previous_ != nullptr)
        table.open[display_] = previous_;
    else
        table.open.erase(display_);
}

std::optional<XErrorRecord> XErrorTrap::sync() {
    XSync(display_, False);
    TrapTable& table = traps();
    std::lock_guard guard(table.mutex);
    std::optional<XErrorRecord> error = std::exchange(state_.first_error, std::nullopt);
    // Moves the threshold past everything already synced, so the next sync() reports only newer
    // requests.
    state_.first_serial = NextRequest(display_);
    return error;
}

} // namespace nolt
