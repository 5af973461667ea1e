// Staged monitor positions are kept until the commit, which sets every moved RandR monitor
// (XRRSetMonitor) in one go on a connection of its own. Desktop positions have the primary
// monitor at (0, 0); on the X screen the whole layout is shifted so that no monitor starts
// left of or above the root window, and the screen grows when the layout needs more room.
#include "platform/linux/x11/x11_monitor_mover.h"
#include "platform/linux/x11/x11_objects.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace nolt {

namespace {

// Result codes, as the system's display-settings calls give them.
constexpr std::int32_t change_failed = -1;
constexpr std::int32_t change_bad_param = -5;

// Collects X errors of one commit; Xlib reports them through a process-wide handler.
std::mutex error_mutex;
bool error_seen = false;

int record_x_error(Display*, XErrorEvent*) {
    error_seen = true;
    return 0;
}

class X11MonitorMover final : public MonitorMover {
  public:
    std::expected<void, std::int32_t> stage_position(const MonitorRecord& monitor,
                                                     DesktopPoint position) override {
        if (monitor.handle == 0)
            return std::unexpected(change_bad_param);
        staged_[static_cast<Atom>(monitor.handle)] = position;
        return {};
    }

    std::expected<void, std::int32_t> commit() override {
        auto staged = std::exchange(staged_, {});
        if (staged.empty())
            return {};
        if (std::getenv("DISPLAY") == nullptr)
            return std::unexpected(change_failed);
        std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
        if (!display)
            return std::unexpected(change_failed);
        return apply(display.get(), staged);
    }

  private:
    static std::expected<void, std::int32_t> apply(Display* display,
                                                   const std::map<Atom, DesktopPoint>& staged) {
        const Window root = DefaultRootWindow(display);
        int count = 0;
        std::unique_ptr<XRRMonitorInfo, MonitorsFreer> infos(
            XRRGetMonitors(display, root, True, &count));
        if (!infos || count == 0)
            return std::unexpected(change_failed);
        std::span<XRRMonitorInfo> monitors(infos.get(), static_cast<std::size_t>(count));

        // New positions relative to the primary monitor (the first one without a primary).
        auto primary = std::ranges::find_if(monitors, [](auto& m) { return m.primary != 0; });
        if (primary == monitors.end())
            primary = monitors.begin();
        std::vector<XRRMonitorInfo> moved(monitors.begin(), monitors.end());
        for (XRRMonitorInfo& m : moved) {
            auto position = staged.find(m.name);
            if (position != staged.end()) {
                m.x = position->second.x;
                m.y = position->second.y;
            } else {
                m.x -= primary->x;
                m.y -= primary->y;
            }
        }
        for (const auto& [name, position] : staged) {
            if (std::ranges::none_of(moved, [&](auto& m) { return m.name == name; }))
                return std::unexpected(change_bad_param);
        }
        int min_x = std::ranges::min(moved, {}, &XRRMonitorInfo::x).x;
        int min_y = std::ranges::min(moved, {}, &XRRMonitorInfo::y).y;
        int right = 0;
        int bottom = 0;
        for (XRRMonitorInfo& m : moved) {
            m.x -= min_x;
            m.y -= min_y;
            right = std::max(right, m.x + m.width);
            bottom = std::max(bottom, m.y + m.height);
        }

        std::lock_guard guard(error_mutex);
        error_seen = false;
        auto previous = XSetErrorHandler(&record_x_error);
        grow_screen(display, right, bottom);
        // The server refuses to set a monitor whose name exists, and the list's order names the
        // monitors: all are deleted and set again in order, with the server grabbed so that no
        // client sees the desktop without them. The primary monitor is marked so.
        moved[static_cast<std::size_t>(primary - monitors.begin())].primary = True;
        XGrabServer(display);
        for (const XRRMonitorInfo& m : moved)
            XRRDeleteMonitor(display, root, m.name);
        for (XRRMonitorInfo& m : moved)
            XRRSetMonitor(display, root, &m);
        XUngrabServer(display);
        XSync(display, False);
        XSetErrorHandler(previous);
        if (error_seen)
            return std::unexpected(change_failed);
        return {};
    }

    static void grow_screen(Display* display, int right, int bottom) {
        const int screen = DefaultScreen(display);
        const int width = DisplayWidth(display, screen);
        const int height = DisplayHeight(display, screen);
        if (right <= width && bottom <= height)
            return;
        const int new_width = std::max(right, width);
        const int new_height = std::max(bottom, height);
        int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
        if (!XRRGetScreenSizeRange(display, DefaultRootWindow(display), &min_width, &min_height,
                                   &max_width, &max_height) ||
            new_width > max_width || new_height > max_height)
            return; // the monitors may still lie beyond the root window's edge

        const int mm_width = DisplayWidthMM(display, screen) * new_width / std::max(width, 1);
        const int mm_height = DisplayHeightMM(display, screen) * new_height / std::max(height, 1);
        XRRSetScreenSize(display, DefaultRootWindow(display), new_width, new_height, mm_width,
                         mm_height);
    }

    std::map<Atom, DesktopPoint> staged_;
};

} // namespace

std::unique_ptr<MonitorMover> new_x11_monitor_mover() {
    return std::make_unique<X11MonitorMover>();
}

} // namespace nolt
