// Staged monitor positions are kept until the commit, which changes the X screen's layout in one
// go on a connection of its own, with the server grabbed: monitors that the server generates
// from outputs move by their CRTCs, client monitors by their rectangles, the screen grows first
// and shrinks last (x11_screen_layout.h). Any failure puts back what was changed.
#include "platform/linux/x11/arrangement/x11_monitor_mover.h"

#include "platform/linux/x11/arrangement/screen_layout.h"
#include "platform/linux/x11/arrangement/x11_screen_layout.h"
#include "platform/linux/x11/x11_objects.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <map>
#include <utility>

namespace nolt {

namespace {

// Nobody else sees or changes the layout between our read and our last change.
class ServerGrab {
  public:
    explicit ServerGrab(Display* display) : display_(display) { XGrabServer(display); }
    ~ServerGrab() {
        XUngrabServer(display_);
        XSync(display_, False);
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

  private:
    Display* display_;
};

class X11MonitorMover final : public MonitorMover {
  public:
    std::expected<void, std::int32_t> stage_position(const MonitorRecord& monitor,
                                                     DesktopPoint position) override {
        if (monitor.handle == 0)
            return std::unexpected(x11::change_bad_param);
        staged_[monitor.handle] = position;
        return {};
    }

    std::expected<void, std::int32_t> commit() override {
        auto staged = std::exchange(staged_, {});
        if (staged.empty())
            return {};
        if (std::getenv("DISPLAY") == nullptr)
            return std::unexpected(x11::change_failed);
        DisplayConnection display(XOpenDisplay(nullptr));
        if (!display)
            return std::unexpected(x11::change_failed);
        ServerGrab grab(display.get());
        auto current = x11::read_screen_layout(display.get());
        if (!current)
            return std::unexpected(x11::change_failed);
        auto target = x11::plan_screen_layout(*current, staged);
        if (!target)
            return std::unexpected(target.error());
        return x11::apply_screen_layout(display.get(), *current, *target);
    }

  private:
    std::map<std::uint64_t, DesktopPoint> staged_;
};

} // namespace

std::unique_ptr<MonitorMover> new_x11_monitor_mover() {
    return std::make_unique<X11MonitorMover>();
}

} // namespace nolt
