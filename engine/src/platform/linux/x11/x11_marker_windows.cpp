// The marker thread "nolt-markers": one borderless, override-redirect window per marker (the
// window manager never gives them the focus or a frame), drawn on Expose, closed by a release
// of the left button on a close cross or by a close request from the engine (an eventfd the
// thread polls beside its X connection). Whenever another window of the screen is mapped or
// restacked, the markers go above the ordinary windows that cover them (at most a few times a
// second, never above an override-redirect window such as a menu or a screen locker).
#include "platform/linux/x11/x11_marker_windows.h"
#include "platform/linux/x11/x11_marker_stacking.h"
#include "platform/linux/x11/x11_objects.h"

#include "core/log.h"
#include "platform/marker_painting.h"
#include "platform/thread_name.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace nolt {

namespace {

constexpr auto report_timeout = std::chrono::seconds(3);
// The markers are looked at (and raised) at most this often.
constexpr auto restack_interval = std::chrono::milliseconds(250);

// What the engine and the marker thread share: the finished flag and the close request.
struct MarkerThreadShared {
    std::atomic<bool> finished{false};
    int close_fd = -1;

    MarkerThreadShared() : close_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~MarkerThreadShared() {
        if (close_fd >= 0)
            ::close(close_fd);
    }
    MarkerThreadShared(const MarkerThreadShared&) = delete;
    MarkerThreadShared& operator=(const MarkerThreadShared&) = delete;
};

class X11MarkerThreadHandle final : public MarkerThreadHandle {
  public:
    explicit X11MarkerThreadHandle(std::shared_ptr<MarkerThreadShared> shared)
        : shared_(std::move(shared)) {}
    bool finished() const override { return shared_->finished.load(); }
    void post_close() override {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(shared_->close_fd, &one, sizeof one);
    }

  private:
    std::shared_ptr<MarkerThreadShared> shared_;
};

struct MarkerWindow {
    Window window = 0;
    Marker marker;
};

struct RootOffset {
    int x = 0;
    int y = 0;
};

// The desktop's origin (the primary monitor's, else the first monitor's top left corner) in
// root window coordinates: marker positions are relative to it.
RootOffset desktop_origin(Display* display) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    RootOffset origin;
    if (monitors == nullptr)
        return origin;
    for (int i = count - 1; i >= 0; --i) {
        if (i == 0 || monitors[i].primary)
            origin = {monitors[i].x, monitors[i].y};
        if (monitors[i].primary)
            break;
    }
    XRRFreeMonitors(monitors);
    return origin;
}

class MarkerPainter {
  public:
    explicit MarkerPainter(Display* display) : display_(display) {
        const int screen = DefaultScreen(display);
        white_ = WhitePixel(display, screen);
        black_ = BlackPixel(display, screen);
        XColor grey{};
        grey.red = grey.green = grey.blue = 0x5555;
        grey.flags = DoRed | DoGreen | DoBlue;
        grey_ = XAllocColor(display, DefaultColormap(display, screen), &grey) ? grey.pixel : black_;
    }

    void paint(const MarkerWindow& window) const {
        const Marker& m = window.marker;
        GC gc = XCreateGC(display_, window.window, 0, nullptr);
        XSetForeground(display_, gc, white_);
        XFillRectangle(display_, window.window, gc, 0, 0, m.window_size, m.window_size);
        XSetForeground(display_, gc, black_);
        std::vector<XRectangle> rects;
        for (const PixelRect& r : marker_dark_runs(m))
            rects.push_back({static_cast<short>(r.left), static_cast<short>(r.top),
                             static_cast<unsigned short>(r.right - r.left),
                             static_cast<unsigned short>(r.bottom - r.top)});
        XFillRectangles(display_, window.window, gc, rects.data(), static_cast<int>(rects.size()));
        CloseCross cross = close_cross(m);
        XSetForeground(display_, gc, grey_);
        XSetLineAttributes(display_, gc, static_cast<unsigned>(cross.pen_width), LineSolid, CapButt,
                           JoinMiter);
        for (const PixelLine& line : {cross.first, cross.second})
            XDrawLine(display_, window.window, gc, line.x0, line.y0, line.x1, line.y1);
        XFreeGC(display_, gc);
    }

  private:
    Display* display_;
    unsigned long white_ = 0;
    unsigned long black_ = 0;
    unsigned long grey_ = 0;
};

std::vector<MarkerWindow> create_windows(Display* display, const std::vector<Marker>& markers,
                                         std::vector<bool>& shown) {
    const RootOffset origin = desktop_origin(display);
    std::vector<MarkerWindow> windows;
    for (const Marker& marker : markers) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask;
        Window window = XCreateWindow(
            display, DefaultRootWindow(display), marker.window_left + origin.x,
            marker.window_top + origin.y, static_cast<unsigned>(marker.window_size),
            static_cast<unsigned>(marker.window_size), 0, CopyFromParent, InputOutput,
            CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
        if (window == 0) {
            log_error(fmt::format("marker window for {}: {}", marker.data, "XCreateWindow failed"));
            shown.push_back(false);
            continue;
        }
        XStoreName(display, window, "Kivo");
        // Clicks never move the keyboard focus to a marker.
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = False;
        XSetWMHints(display, window, &hints);
        shown.push_back(true);
        windows.push_back({window, marker});
    }
    // Every map and restack of the root's children (other clients' windows, or their window
    // manager's frames) comes here from now on, so the markers can go above them again.
    if (!windows.empty())
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    for (const MarkerWindow& w : windows)
        XMapRaised(display, w.window);
    XSync(display, False);
    return windows;
}

// Handles the connection's queued events. A click on a close cross ends it at once.
struct HandledEvents {
    bool closed_by_user = false;
    bool restack = false; // another window may have gone above a marker
};

HandledEvents handle_events(Display* display, const std::vector<MarkerWindow>& windows,
                            const MarkerPainter& painter, x11::MarkerStacker& stacker) {
    HandledEvents handled;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (stacker.take_event(event)) {
            handled.restack = true;
            continue;
        }
        auto window = std::ranges::find(windows, event.xany.window, &MarkerWindow::window);
        if (window == windows.end())
            continue;
        if (event.type == Expose && event.xexpose.count == 0)
            painter.paint(*window);
        if (event.type == ButtonRelease && event.xbutton.button == Button1 &&
            hits_close_cross(window->marker, event.xbutton.x, event.xbutton.y)) {
            handled.closed_by_user = true;
            return handled;
        }
    }
    return handled;
}

// Runs until a close request or a click on a close cross; true for the click.
bool run_event_loop(Display* display, const std::vector<MarkerWindow>& windows, int close_fd) {
    MarkerPainter painter(display);
    std::vector<Window> ids;
    for (const MarkerWindow& w : windows)
        ids.push_back(w.window);
    x11::MarkerStacker stacker(display, std::move(ids));
    x11::RestackPacer pacer(restack_interval);
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {close_fd, POLLIN, 0}};
    for (;;) {
        const HandledEvents handled = handle_events(display, windows, painter, stacker);
        if (handled.closed_by_user)
            return true;
        auto now = std::chrono::steady_clock::now();
        if (handled.restack)
            pacer.want(now);
        if (pacer.due(now)) {
            stacker.restack();
            pacer.looked(now);
        }
        XFlush(display);
        // Looking may have read events (it waits for replies): no sleep then.
        if (XEventsQueued(display, QueuedAlready) > 0)
            continue;
        if (poll(fds, 2, pacer.timeout_ms(std::chrono::steady_clock::now())) < 0 && errno != EINTR)
            return false;
        if (fds[1].revents != 0)
            return false;
        if (fds[0].revents & (POLLERR | POLLHUP))
            return false;
    }
}

struct MarkerReport {
    std::vector<bool> shown;
};

void run_marker_windows(std::vector<Marker> markers, MarkersClosedCallback on_closed,
                        std::promise<MarkerReport> report,
                        std::shared_ptr<MarkerThreadShared> shared) {
    set_current_thread_name("nolt-markers");
    install_quiet_x_error_handler();
    std::vector<bool> shown;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        for (const Marker& marker : markers)
            log_error(fmt::format("marker window for {}: {}", marker.data, "no X display"));
        shared->finished = true;
        report.set_value({std::vector<bool>(markers.size(), false)});
        return;
    }
    std::vector<MarkerWindow> windows = create_windows(display, markers, shown);
    report.set_value({shown});
    bool closed_by_user = false;
    if (!windows.empty())
        closed_by_user = run_event_loop(display, windows, shared->close_fd);
    for (const MarkerWindow& w : windows)
        XDestroyWindow(display, w.window);
    XCloseDisplay(display);
    shared->finished = true;
    if (closed_by_user)
        on_closed();
}

class X11MarkerWindows final : public MarkerWindows {
  public:
    SpawnedMarkers spawn_markers_thread(std::vector<Marker> markers,
                                        MarkersClosedCallback on_closed) override {
        if (markers.empty())
            return {};
        auto shared = std::make_shared<MarkerThreadShared>();
        if (shared->close_fd < 0)
            return {};
        std::promise<MarkerReport> report;
        std::future<MarkerReport> reported = report.get_future();
        try {
            std::thread(run_marker_windows, markers, std::move(on_closed), std::move(report),
                        shared)
                .detach();
        } catch (const std::system_error&) {
            return {};
        }
        if (reported.wait_for(report_timeout) != std::future_status::ready)
            return {};
        MarkerReport result = reported.get();
        SpawnedMarkers spawned;
        for (std::size_t i = 0; i < markers.size() && i < result.shown.size(); ++i) {
            if (result.shown[i])
                spawned.shown.push_back(std::move(markers[i]));
        }
        spawned.handle = std::make_unique<X11MarkerThreadHandle>(std::move(shared));
        return spawned;
    }
};

} // namespace

std::unique_ptr<MarkerWindows> new_x11_marker_windows() {
    return std::make_unique<X11MarkerWindows>();
}

} // namespace nolt
