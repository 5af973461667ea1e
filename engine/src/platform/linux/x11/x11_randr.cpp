/*
 * Wraps one Xlib connection, opened from DISPLAY and checked for RandR 1.5, behind a pimpl so the
 * header stays free of X11 types. Monitor, screen-size and root-property calls all act on the
 * default root window. The setters sync the connection and then read the server's state back, so
 * their results reflect what the server actually applied. open() installs the quiet error handler
 * first, so a refused request shows up in results rather than ending the process.
 */
#include "platform/linux/x11/x11_randr.h"
#include "platform/linux/x11/x11_objects.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <mutex>

namespace nolt::x11 {

namespace {

Atom intern(Display* display, std::string_view name) {
    return XInternAtom(display, std::string(name).c_str(), False);
}

} // namespace

struct RandrSession::Impl {
    std::unique_ptr<Display, DisplayCloser> display;
    Window root() const { return DefaultRootWindow(display.get()); }
};

RandrSession::RandrSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RandrSession::~RandrSession() = default;

std::unique_ptr<RandrSession> RandrSession::open() {
    install_quiet_x_error_handler();
    auto impl = std::make_unique<Impl>();
    impl->display.reset(XOpenDisplay(nullptr));
    if (!impl->display)
        return nullptr;
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // Accepts 1.5 and later: 1.4 fails the minor check, 0.x fails major < 1, 2.0 passes.
    if (!XRRQueryExtension(impl->display.get(), &event_base, &error_base) ||
        !XRRQueryVersion(impl->display.get(), &major, &minor) || (major == 1 && minor < 5) ||
        major < 1)
        return nullptr;
    return std::unique_ptr<RandrSession>(new RandrSession(std::move(impl)));
}

std::vector<RandrMonitor> RandrSession::monitors() {
    Display* display = impl_->display.get();
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsFreer> infos(
        XRRGetMonitors(display, impl_->root(), True, &count));
    std::vector<RandrMonitor> monitors;
    // A failed query gives an empty list, which callers cannot tell from a screen without
    // monitors.
    if (!infos)
        return monitors;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& info = infos.get()[i];
        RandrMonitor monitor{
            .name = x11_atom_name(display, info.name),
            .x = info.x,
            .y = info.y,
            .width = info.width,
            .height = info.height,
            .width_mm = info.mwidth,
            .height_mm = info.mheight,
            .primary = info.primary != 0,
            .outputs = {},
        };
        // Output ids are widened to uint64 so the plain header needs no RROutput type.
        for (int o = 0; o < info.noutput; ++o)
            monitor.outputs.push_back(info.outputs[o]);
        monitors.push_back(std::move(monitor));
    }
    return monitors;
}

bool RandrSession::set_monitor(const RandrMonitor& monitor) {
    Display* display = impl_->display.get();
    // The server refuses a second monitor of a name (BadValue) rather than replacing it.
    for (const auto& shown : monitors()) {
        if (shown.name == monitor.name)
            delete_monitor(monitor.name);
    }
    // The allocation sizes info->outputs for exactly this many entries, so the copy below stays in
    // bounds.
    XRRMonitorInfo* info = XRRAllocateMonitor(display, static_cast<int>(monitor.outputs.size()));
    if (info == nullptr)
        return false;
    info->name = intern(display, monitor.name);
    info->primary = monitor.primary ? True : False;
    info->automatic = False;
    info->x = monitor.x;
    info->y = monitor.y;
    info->width = monitor.width;
    info->height = monitor.height;
    info->mwidth = monitor.width_mm;
    info->mheight = monitor.height_mm;
    for (std::size_t o = 0; o < monitor.outputs.size(); ++o)
        info->outputs[o] = static_cast<RROutput>(monitor.outputs[o]);
    XRRSetMonitor(display, impl_->root(), info);
    XFree(info);
    // XRRSetMonitor has no reply; XSync makes the server handle it, and any error reach the
    // handler, before the read-back.
    XSync(display, False);
    // Judged by reading back: the name must be listed with the asked position and size; primary,
    // millimetres and outputs are not compared. Not listed at all means refused.
    for (const auto& shown : monitors()) {
        if (shown.name == monitor.name)
            return shown.x == monitor.x && shown.y == monitor.y && shown.width == monitor.width &&
                   shown.height == monitor.height;
    }
    return false;
}

void RandrSession::delete_monitor(std::string_view name) {
    Display* display = impl_->display.get();
    XRRDeleteMonitor(display, impl_->root(), intern(display, name));
    // The sync makes the deletion land before set_monitor sends the replacement of the same name.
    XSync(display, False);
}

int RandrSession::output_count() {
    // The Current variant returns the server's known outputs without asking it to probe the
    // hardware.
    XRRScreenResources* resources =
        XRRGetScreenResourcesCurrent(impl_->display.get(), impl_->root());
    if (resources == nullptr)
        return 0;
    const int count = resources->noutput;
    XRRFreeScreenResources(resources);
    return count;
}

ScreenSize RandrSession::screen_size() {
    Display* display = impl_->display.get();
    // Follows every change of the screen, ours and other clients' (an arrangement's).
    const CurrentScreenSize now = current_screen_size(display).value_or(CurrentScreenSize{
        .width = DisplayWidth(display, DefaultScreen(display)),
        .height = DisplayHeight(display, DefaultScreen(display)),
        .width_mm = DisplayWidthMM(display, DefaultScreen(display)),
        .height_mm = DisplayHeightMM(display, DefaultScreen(display)),
    });
    ScreenSize size{
        .width = now.width,
        .height = now.height,
        .max_width = now.width,
        .max_height = now.height,
        .width_mm = now.width_mm,
        .height_mm = now.height_mm,
    };
    int min_width = 0;
    int min_height = 0;
    int max_width = 0;
    int max_height = 0;
    // max_width and max_height stay at the current size when the range query fails.
    if (XRRGetScreenSizeRange(display, impl_->root(), &min_width, &min_height, &max_width,
                              &max_height)) {
        size.max_width = max_width;
        size.max_height = max_height;
    }
    return size;
}

bool RandrSession::set_screen_size(std::int32_t width, std::int32_t height) {
    Display* display = impl_->display.get();
    const ScreenSize before = screen_size();
    // Keep the pixel density the server reports.
    const int width_mm =
        before.width > 0 ? static_cast<int>(std::int64_t{before.width_mm} * width / before.width)
                         : width / 4;
    const int height_mm =
        before.height > 0
            ? static_cast<int>(std::int64_t{before.height_mm} * height / before.height)
            : height / 4;
    XRRSetScreenSize(display, impl_->root(), width, height, width_mm, height_mm);
    XSync(display, False);
    // Read back from the root geometry after the sync, so only a size the server applied compares
    // equal.
    const ScreenSize after = screen_size();
    return after.width == width && after.height == height;
}

std::optional<std::string> RandrSession::root_text_property(std::string_view name) {
    Display* display = impl_->display.get();
    Atom actual_type = 0;
    int actual_format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Asks for up to 2^20 32-bit units of a STRING property without deleting it; a missing
    // property, another type or a non-8-bit format leaves the result empty.
    const int status =
        XGetWindowProperty(display, impl_->root(), intern(display, name), 0, 1L << 20, False,
                           XA_STRING, &actual_type, &actual_format, &count, &remaining, &data);
    std::optional<std::string> text;
    if (status == Success && actual_type == XA_STRING && actual_format == 8 && data != nullptr)
        text.emplace(reinterpret_cast<const char*>(data), count);
    // Xlib can return data even when the checks above fail, so it is freed either way.
    if (data != nullptr)
        XFree(data);
    return text;
}

void RandrSession::set_root_text_property(std::string_view name, std::string_view text) {
    Display* display = impl_->display.get();
    // PropModeReplace overwrites the whole value; an empty text stores an empty property.
    XChangeProperty(display, impl_->root(), intern(display, name), XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    XSync(display, False);
}

int RandrSession::connection_fd() {
    return ConnectionNumber(impl_->display.get());
}

bool RandrSession::drain_events() {
    Display* display = impl_->display.get();
    // XPending flushes and counts what is queued; reading every event means a later wait on
    // connection_fd does not wake for events already handled.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
    return true;
}

} // namespace nolt::x11
