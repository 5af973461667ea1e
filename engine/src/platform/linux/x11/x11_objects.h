#pragma once
// Owners of Xlib and RandR objects, and the process's X error handler, shared by every X11
// implementation.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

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

struct XFreeDeleter {
    void operator()(unsigned char* data) const { XFree(data); }
};

// Xlib's default handler ends the process on any protocol error; our X calls see a refused
// request through their own results, so errors are ignored. Installed once per process.
void install_quiet_x_error_handler();

} // namespace nolt
