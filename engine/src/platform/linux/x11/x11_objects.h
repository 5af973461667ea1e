#pragma once
// Owners of Xlib and RandR objects, and the process's X error handling, shared by every X11
// implementation.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace nolt {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayConnection = std::unique_ptr<Display, DisplayCloser>;

struct MonitorsFreer {
    void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

struct ResourcesFreer {
    void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};

struct CrtcInfoFreer {
    void operator()(XRRCrtcInfo* info) const { XRRFreeCrtcInfo(info); }
};

struct XFreeDeleter {
    void operator()(unsigned char* data) const { XFree(data); }
};

// The atom's text; empty when the server does not know it.
std::string x11_atom_name(Display* display, Atom atom);

// The X screen's size now, in pixels and millimetres. Xlib's screen record (DisplayWidth,
// DisplayWidthMM) keeps the size the connection started with; the root window's geometry
// follows every change, ours and other clients'. The millimetres keep the starting density.
struct CurrentScreenSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t width_mm = 0;
    std::int32_t height_mm = 0;
};
std::optional<CurrentScreenSize> current_screen_size(Display* display);

// Xlib's default handler ends the process on any protocol error. The process's handler, installed
// once, never does: it hands an error to the XErrorTrap open on the connection that made the
// failing request, and ignores it when there is none (our X calls then see a refused request
// through their own results).
void install_quiet_x_error_handler();

// One protocol error as the server reported it.
struct XErrorRecord {
    int error_code = 0;   // BadValue, BadMatch, ...
    int request_code = 0; // the failing request's major opcode
    int minor_code = 0;   // its minor opcode (extension requests)
    unsigned long serial = 0;
};

// Catches the errors of the requests that one connection makes while the trap is open, whatever
// other connections of the process do on other threads meanwhile: errors are told apart by the
// connection they came from, never by swapping the process's handler. Open it on the thread that
// uses the connection. A second trap on the same connection takes over until it closes.
class XErrorTrap {
  public:
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits until the server has handled every request sent so far (XSync), then gives the first
    // error of a request made since the trap opened or since the last sync() that gave one.
    std::optional<XErrorRecord> sync();

    struct State {
        unsigned long first_serial = 0; // errors of earlier requests belong to someone else
        std::optional<XErrorRecord> first_error;
    };

  private:
    Display* display_;
    State state_;
    State* previous_ = nullptr;
};

} // namespace nolt
