#include "platform/linux/x11_display_configuration.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace nolt {

namespace {

// Xlib's default handler ends the process on any protocol error; a failed query here only
// means "no answer".
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayConnection = std::unique_ptr<Display, DisplayCloser>;

struct MonitorsFreer {
    void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

struct X11Monitor {
    MonitorRecord record;
    DeviceDescription description;
};

struct MonitorSet {
    std::vector<X11Monitor> monitors;
    DesktopPoint origin; // the primary monitor's raw position
};

class X11DisplayConfiguration final : public DisplayConfiguration {
  public:
    std::vector<MonitorRecord> enumerate_monitors() override {
        std::lock_guard guard(mutex_);
        std::vector<MonitorRecord> records;
        for (auto& monitor : read_monitors().monitors)
            records.push_back(std::move(monitor.record));
        return records;
    }

    DeviceDescription describe_device(std::string_view device_name) override {
        std::lock_guard guard(mutex_);
        for (auto& monitor : read_monitors().monitors) {
            if (monitor.record.device_name == device_name)
                return std::move(monitor.description);
        }
        return {};
    }

    std::optional<DesktopPoint> cursor_position() override {
        std::lock_guard guard(mutex_);
        Display* display = connection();
        if (display == nullptr)
            return std::nullopt;
        Window root_return = 0;
        Window child_return = 0;
        int root_x = 0;
        int root_y = 0;
        int window_x = 0;
        int window_y = 0;
        unsigned mask = 0;
        if (!XQueryPointer(display, DefaultRootWindow(display), &root_return, &child_return,
                           &root_x, &root_y, &window_x, &window_y, &mask))
            return std::nullopt;
        DesktopPoint origin = read_monitors().origin;
        return DesktopPoint{root_x - origin.x, root_y - origin.y};
    }

    std::optional<MonitorHandle> monitor_from_point(DesktopPoint point) override {
        std::lock_guard guard(mutex_);
        for (const auto& monitor : read_monitors().monitors) {
            const MonitorRecord& r = monitor.record;
            if (point.x >= r.left && point.x < r.left + r.width && point.y >= r.top &&
                point.y < r.top + r.height)
                return r.handle;
        }
        return std::nullopt;
    }

  private:
    // Opened on first use; a machine without an X display is asked only once.
    Display* connection() {
        if (!tried_) {
            tried_ = true;
            static std::once_flag handler_once;
            std::call_once(handler_once, [] { XSetErrorHandler(&ignore_x_error); });
            if (std::getenv("DISPLAY") != nullptr)
                display_.reset(XOpenDisplay(nullptr));
        }
        return display_.get();
    }

    MonitorSet read_monitors() {
        MonitorSet set;
        std::vector<X11Monitor>& monitors = set.monitors;
        Display* display = connection();
        if (display == nullptr)
            return set;
        int count = 0;
        std::unique_ptr<XRRMonitorInfo, MonitorsFreer> infos(
            XRRGetMonitors(display, DefaultRootWindow(display), True, &count));
        if (!infos)
            return set;
        for (int i = 0; i < count; ++i) {
            const XRRMonitorInfo& info = infos.get()[i];
            X11Monitor monitor;
            monitor.record = MonitorRecord{
                .device_name = fmt::format("\\\\.\\DISPLAY{}", i + 1),
                .handle = static_cast<MonitorHandle>(info.name),
                .width = info.width,
                .height = info.height,
                .left = info.x,
                .top = info.y,
                .primary = info.primary != 0,
            };
            if (char* name = XGetAtomName(display, info.name)) {
                monitor.description.text = name;
                XFree(name);
            }
            monitor.description.width_mm = info.mwidth;
            monitor.description.height_mm = info.mheight;
            monitors.push_back(std::move(monitor));
        }
        set.origin = translate_to_primary(monitors);
        return set;
    }

    // The Windows desktop always has one primary monitor, its top left corner at (0, 0); an X
    // server without a primary output gets its first monitor as the primary one.
    // Returns the primary monitor's position before the translation.
    static DesktopPoint translate_to_primary(std::vector<X11Monitor>& monitors) {
        if (monitors.empty())
            return {};
        auto primary =
            std::ranges::find_if(monitors, [](const X11Monitor& m) { return m.record.primary; });
        if (primary == monitors.end()) {
            primary = monitors.begin();
            primary->record.primary = true;
        }
        const MonitorRecord& origin = primary->record;
        const DesktopPoint raw_origin{origin.left, origin.top};
        for (auto& monitor : monitors) {
            monitor.record.left -= raw_origin.x;
            monitor.record.top -= raw_origin.y;
        }
        return raw_origin;
    }

    std::mutex mutex_;
    DisplayConnection display_;
    bool tried_ = false;
};

} // namespace

std::shared_ptr<DisplayConfiguration> new_x11_display_configuration() {
    return std::make_shared<X11DisplayConfiguration>();
}

} // namespace nolt
