/*
 * Drives an X server's RandR extension from tests. A RandrScreen opens its own connection to a
 * named display and can do four things: give the screen's first output a new mode on the first
 * CRTC, mark that output primary, resize the screen, and read back what the server now shows. Each
 * changing call ends with XSync, so the server has handled the requests before a later shown()
 * reads the state. ShownScreen's stream operator prints the root size, each monitor and each
 * active CRTC on one line, so a failed assertion shows the whole layout.
 */
#include "randr_screen.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <string>

namespace nolt::test {

namespace {

// Turns the untyped handle kept in display_ back into Xlib's Display.
Display* display_of(void* display) {
    return static_cast<Display*>(display);
}

} // namespace

std::ostream& operator<<(std::ostream& out, const ShownScreen& screen) {
    out << "screen " << screen.width << "x" << screen.height << ";";
    for (const auto& m : screen.monitors)
        out << " " << m.name << (m.automatic ? "(auto)" : "") << (m.primary ? "*" : "") << " "
            << m.rect.width << "x" << m.rect.height << "+" << m.rect.x << "+" << m.rect.y << ";";
    for (const auto& c : screen.crtcs)
        out << " crtc " << c.width << "x" << c.height << "+" << c.x << "+" << c.y << ";";
    return out;
}

// XOpenDisplay gives null when the display cannot be opened; the destructor checks for that before
// closing.
RandrScreen::RandrScreen(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

RandrScreen::~RandrScreen() {
    if (display_ != nullptr)
        XCloseDisplay(display_of(display_));
}

bool RandrScreen::show_output(int width, int height, int x, int y) {
    Display* display = display_of(display_);
    const Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (resources == nullptr || resources->noutput == 0 || resources->ncrtc == 0)
        return false;
    // The mode name is the size plus "test", so 1280 x 720 gives "1280x720test"; only size and
    // name are filled in, and the other timing fields stay zero.
    const std::string name = std::to_string(width) + "x" + std::to_string(height) + "test";
    XRRModeInfo info{};
    info.width = static_cast<unsigned>(width);
    info.height = static_cast<unsigned>(height);
    info.name = const_cast<char*>(name.c_str());
    info.nameLength = static_cast<unsigned>(name.size());
    const RRMode mode = XRRCreateMode(display, root, &info);
    // Only the first output and the first CRTC are used, and the output is passed as a one-element
    // array.
    RROutput output = resources->outputs[0];
    XRRAddOutputMode(display, output, mode);
    const Status status = XRRSetCrtcConfig(display, resources, resources->crtcs[0], CurrentTime, x,
                                           y, mode, RR_Rotate_0, &output, 1);
    XRRFreeScreenResources(resources);
    // XSync waits until the server has processed the mode and CRTC requests, so the result holds
    // on return.
    XSync(display, False);
    return status == RRSetConfigSuccess;
}

void RandrScreen::set_primary_output() {
    Display* display = display_of(display_);
    const Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (resources != nullptr && resources->noutput > 0)
        XRRSetOutputPrimary(display, root, resources->outputs[0]);
    XRRFreeScreenResources(resources);
    XSync(display, False);
}

bool RandrScreen::set_screen_size(int width, int height) {
    Display* display = display_of(display_);
    // The physical size is given as a quarter of the pixel size, for example 480 x 270 mm for 1920
    // x 1080.
    XRRSetScreenSize(display, DefaultRootWindow(display), width, height, width / 4, height / 4);
    XSync(display, False);
    // Success is judged by reading the root geometry back rather than by a status from the
    // request.
    const ShownScreen now = shown();
    return now.width == width && now.height == height;
}

ShownScreen RandrScreen::shown() {
    Display* display = display_of(display_);
    const Window root = DefaultRootWindow(display);
    ShownScreen screen;
    Window geometry_root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display, root, &geometry_root, &x, &y, &width, &height, &border, &depth);
    screen.width = static_cast<int>(width);
    screen.height = static_cast<int>(height);
    int count = 0;
    // True asks for active monitors only.
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    for (int i = 0; monitors != nullptr && i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        // The atom name is copied into a std::string before XFree, and a null name becomes empty.
        char* name = XGetAtomName(display, m.name);
        screen.monitors.push_back({name != nullptr ? name : "",
                                   {m.x, m.y, m.width, m.height},
                                   m.automatic != 0,
                                   m.primary != 0});
        XFree(name);
    }
    XRRFreeMonitors(monitors);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    for (int c = 0; resources != nullptr && c < resources->ncrtc; ++c) {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[c]);
        // CRTCs whose mode is None are disabled and skipped, so crtcs lists only those showing a
        // picture.
        if (crtc != nullptr && crtc->mode != None)
            screen.crtcs.push_back(
                {crtc->x, crtc->y, static_cast<int>(crtc->width), static_cast<int>(crtc->height)});
        XRRFreeCrtcInfo(crtc);
    }
    XRRFreeScreenResources(resources);
    return screen;
}

} // namespace nolt::test
