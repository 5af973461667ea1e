#include "platform/linux/x11/capture/x11_screen_capture.h"
#include "platform/linux/x11/capture/x11_pointer_tracker.h"
#include "platform/linux/x11/capture/x11_shm_image.h"
#include "platform/linux/x11/x11_objects.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

namespace nolt {

namespace {

// Moving a monitor by its RandR rectangle tells no client, nor does a program that warps the
// pointer (a warp makes no raw motion); both are read again this often.
constexpr auto recheck_interval = std::chrono::milliseconds(500);

DisplayConnection open_display() {
    install_quiet_x_error_handler();
    if (std::getenv("DISPLAY") == nullptr)
        return nullptr;
    return DisplayConnection(XOpenDisplay(nullptr));
}

// The pixel layout that the conversion reads: 4 bytes per pixel, B, G, R, X in memory.
bool has_bgrx_visual(Display* display) {
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    return (depth == 24 || depth == 32) && visual->red_mask == 0xFF0000 &&
           visual->green_mask == 0x00FF00 && visual->blue_mask == 0x0000FF &&
           ImageByteOrder(display) == LSBFirst;
}

std::optional<std::string> missing_feature(Display* display) {
    int event_base = 0;
    int error_base = 0;
    if (!XShmQueryExtension(display))
        return "MIT-SHM is not available";
    if (!XDamageQueryExtension(display, &event_base, &error_base))
        return "DAMAGE is not available";
    if (!XFixesQueryExtension(display, &event_base, &error_base))
        return "XFIXES is not available";
    if (!has_bgrx_visual(display))
        return "the screen is not 32-bit BGRX true colour";
    return std::nullopt;
}

// The part of the monitor on the screen, in root-window coordinates (not translated: grabs
// need them); none when the monitor is gone or lies wholly off the screen. The screen size is
// the root window's now: Xlib's own copy is from the connection's start.
std::optional<RootRect> monitor_area(Display* display, std::uint64_t monitor) {
    const Window root = DefaultRootWindow(display);
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsFreer> infos(
        XRRGetMonitors(display, root, True, &count));
    if (!infos)
        return std::nullopt;
    const XRRMonitorInfo* begin = infos.get();
    const XRRMonitorInfo* end = begin + count;
    const XRRMonitorInfo* info = std::find_if(begin, end, [&](const XRRMonitorInfo& m) {
        return static_cast<std::uint64_t>(m.name) == monitor;
    });
    if (info == end)
        return std::nullopt;
    const auto screen = current_screen_size(display);
    if (!screen)
        return std::nullopt;
    RootRect area;
    area.x = std::max(info->x, 0);
    area.y = std::max(info->y, 0);
    area.width = std::min(info->x + info->width, screen->width) - area.x;
    area.height = std::min(info->y + info->height, screen->height) - area.y;
    if (area.width <= 0 || area.height <= 0)
        return std::nullopt;
    return area;
}

bool intersects(const RootRect& a, const XRectangle& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

bool covers(const RootRect& area, const PointerBounds& bounds) {
    return overlaps(bounds, area.x, area.y, area.width, area.height);
}

struct EventBases {
    int damage = 0;
    int randr = 0;
};

// One picture of the monitor as it is now: the grab happens when it is copied, and the
// pointer is drawn over it where it lies on the monitor.
class X11Frame final : public CaptureFrame {
  public:
    X11Frame(RootRect area, PointerSnapshot pointer) : area_(area), pointer_(std::move(pointer)) {}

    std::expected<CaptureSize, std::string> content_size() override { return size(); }
    // Nothing is pooled on this platform: each frame's texture holds just its content.
    std::expected<CaptureSize, std::string> texture_size() override { return size(); }

    std::expected<void, std::string> copy_to(StagingTexture& staging) override {
        // Staging textures come only from this platform's device.
        auto& shm = static_cast<ShmStaging&>(staging);
        if (auto grabbed = shm.grab(area_); !grabbed)
            return grabbed;
        if (pointer_.image && pointer_.position)
            draw_pointer(shm.grabbed(), *pointer_.image, pointer_.position->x - area_.x,
                         pointer_.position->y - area_.y);
        return {};
    }

  private:
    CaptureSize size() const { return {area_.width, area_.height}; }

    RootRect area_;
    PointerSnapshot pointer_;
};

// The capture of one RandR monitor. A frame comes at the start, when drawing touches the
// monitor, when the pointer moves or changes over it, and when the monitor moved, changed its
// size or came back. While the monitor is gone no frame comes.
class X11MonitorCapture final : public MonitorCapture {
  public:
    X11MonitorCapture(Display* display, EventBases bases, std::uint64_t monitor, RootRect area)
        : display_(display), bases_(bases), monitor_(monitor), area_(area), item_(area),
          pointer_(display) {}
    ~X11MonitorCapture() override {
        XRRSelectInput(display_, DefaultRootWindow(display_), 0);
        if (region_ != 0)
            XFixesDestroyRegion(display_, region_);
        if (damage_ != 0)
            XDamageDestroy(display_, damage_);
        XSync(display_, True); // drops the events still queued for this capture
    }
    X11MonitorCapture(const X11MonitorCapture&) = delete;
    X11MonitorCapture& operator=(const X11MonitorCapture&) = delete;

    std::expected<void, HostError> start() {
        region_ = XFixesCreateRegion(display_, nullptr, 0);
        damage_ = XDamageCreate(display_, DefaultRootWindow(display_), XDamageReportNonEmpty);
        XRRSelectInput(display_, DefaultRootWindow(display_),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask);
        pointer_.start();
        XSync(display_, False);
        area_read_at_ = std::chrono::steady_clock::now();
        position_read_at_ = area_read_at_;
        if (region_ == 0 || damage_ == 0)
            return std::unexpected(
                HostError::internal("create capture session: XDamageCreate failed"));
        return {};
    }

    CaptureSize item_size() const override { return {item_.width, item_.height}; }

    std::unique_ptr<CaptureFrame> try_get_next_frame() override {
        const Notices notices = read_events();
        bool show = !first_frame_taken_;
        first_frame_taken_ = true;
        const auto now = std::chrono::steady_clock::now();
        // Timed apart: drawing reads the area every time, and must not hold off a warp's look.
        if (now - position_read_at_ >= recheck_interval) {
            position_read_at_ = now;
            pointer_.recheck_position();
        }
        if (notices.damaged || notices.layout || now - area_read_at_ >= recheck_interval)
            show = refresh_area(now) || show;
        // Taking the damage re-arms its notice, also while the monitor is away.
        if (notices.damaged)
            show = damage_touches_monitor() || show;
        if (auto before = pointer_.update(); before && area_)
            show = covers(*area_, *before) || covers(*area_, pointer_.snapshot().bounds()) || show;
        if (!show || !area_)
            return nullptr;
        pointer_.prepare_picture();
        return std::make_unique<X11Frame>(*area_, pointer_.snapshot());
    }

    // Every frame holds just its content, so there is no pool to size.
    std::expected<void, std::string> recreate_pool(CaptureSize) override { return {}; }

  private:
    struct Notices {
        bool damaged = false;
        bool layout = false;
    };

    Notices read_events() {
        Notices notices;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == bases_.damage + XDamageNotify) {
                notices.damaged = true;
            } else if (event.type == bases_.randr + RRScreenChangeNotify ||
                       event.type == bases_.randr + RRNotify) {
                notices.layout = true;
            } else {
                pointer_.take_event(event);
            }
        }
        return notices;
    }

    // Reads where the monitor is now; true when that differs from what was known.
    bool refresh_area(std::chrono::steady_clock::time_point now) {
        area_read_at_ = now;
        auto area = monitor_area(display_, monitor_);
        if (area == area_)
            return false;
        area_ = area;
        return true;
    }

    // Takes the damaged region; true when it touches the monitor.
    bool damage_touches_monitor() {
        XDamageSubtract(display_, damage_, 0, region_);
        int count = 0;
        XRectangle bounds;
        XRectangle* rects = XFixesFetchRegionAndBounds(display_, region_, &count, &bounds);
        bool touched = false;
        for (int i = 0; i < count && area_; ++i)
            touched = touched || intersects(*area_, rects[i]);
        if (rects != nullptr)
            XFree(rects);
        return touched;
    }

    Display* display_;
    EventBases bases_;
    std::uint64_t monitor_;
    std::optional<RootRect> area_;
    RootRect item_;
    std::chrono::steady_clock::time_point area_read_at_;
    std::chrono::steady_clock::time_point position_read_at_;
    X11PointerTracker pointer_;
    XserverRegion region_ = 0;
    Damage damage_ = 0;
    bool first_frame_taken_ = false;
};

class X11CaptureDevice final : public CaptureDevice {
  public:
    X11CaptureDevice(DisplayConnection display, EventBases bases)
        : display_(std::move(display)), bases_(bases) {}

    std::expected<std::unique_ptr<MonitorCapture>, HostError>
    start_capture(std::uint64_t monitor) override {
        auto area = monitor_area(display_.get(), monitor);
        if (!area)
            return std::unexpected(
                HostError::internal("CreateForMonitor: the monitor is not on the X screen"));
        auto capture = std::make_unique<X11MonitorCapture>(display_.get(), bases_, monitor, *area);
        if (auto started = capture->start(); !started)
            return std::unexpected(std::move(started.error()));
        return capture;
    }

    std::expected<std::unique_ptr<StagingTexture>, std::string>
    create_staging(CaptureSize size) override {
        if (size.width <= 0 || size.height <= 0)
            return std::unexpected(std::string("empty texture"));
        auto staging = std::make_unique<ShmStaging>(display_.get(), size);
        if (auto created = staging->create(); !created)
            return std::unexpected(std::move(created.error()));
        return staging;
    }

  private:
    DisplayConnection display_;
    EventBases bases_;
};

class X11CaptureProbe final : public CaptureProbe {
  public:
    bool capture_supported() override {
        DisplayConnection display = open_display();
        return display && !missing_feature(display.get());
    }
};

} // namespace

std::expected<std::unique_ptr<CaptureDevice>, HostError> new_x11_capture_device() {
    DisplayConnection display = open_display();
    if (!display)
        return std::unexpected(HostError::internal("XOpenDisplay: no X display"));
    if (auto missing = missing_feature(display.get()))
        return std::unexpected(HostError::internal(fmt::format("XOpenDisplay: {}", *missing)));
    EventBases bases;
    int error_base = 0;
    XDamageQueryExtension(display.get(), &bases.damage, &error_base);
    if (!XRRQueryExtension(display.get(), &bases.randr, &error_base))
        return std::unexpected(HostError::internal("XOpenDisplay: RANDR is not available"));
    return std::make_unique<X11CaptureDevice>(std::move(display), bases);
}

CaptureDeviceFactory system_capture_device_factory() {
    return &new_x11_capture_device;
}

std::shared_ptr<CaptureProbe> new_x11_capture_probe() {
    return std::make_shared<X11CaptureProbe>();
}

} // namespace nolt
