/*
 * Captures one RandR monitor of the X screen into System V shared-memory images. X11CaptureDevice
 * owns the connection, after MIT-SHM, DAMAGE, XFIXES and a BGRX visual were checked; start_capture
 * finds the monitor's rectangle by its name atom and creates an X11MonitorCapture, which watches
 * root-window damage and gives a frame on the first call and whenever damage touches the monitor.
 * A frame's copy_to grabs the monitor's area straight into a ShmStaging image from create_staging,
 * whose map() then exposes those rows. Every object borrows the device's Display pointer, so the
 * device must outlive them all.
 */
#include "platform/linux/x11/x11_screen_capture.h"
#include "platform/linux/x11/x11_objects.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace nolt {

namespace {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The quiet handler goes in first; without DISPLAY there is no server to try, so null comes back
// at once.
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
    // Red in bits 16-23 with least-significant byte first puts blue at the lowest address, giving
    // B, G, R, X in memory.
    return (depth == 24 || depth == 32) && visual->red_mask == 0xFF0000 &&
           visual->green_mask == 0x00FF00 && visual->blue_mask == 0x0000FF &&
           ImageByteOrder(display) == LSBFirst;
}

// Names the first missing requirement; no value means capture can run.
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

// The monitor's rectangle in root-window coordinates (not translated: grabs need them).
std::optional<Rect> monitor_rect(Display* display, std::uint64_t monitor) {
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsFreer> infos(
        XRRGetMonitors(display, DefaultRootWindow(display), True, &count));
    if (!infos)
        return std::nullopt;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& info = infos.get()[i];
        // The monitor id is its RandR name atom, so a monitor that is deleted or renamed is no
        // longer found.
        if (static_cast<std::uint64_t>(info.name) == monitor)
            return Rect{info.x, info.y, info.width, info.height};
    }
    return std::nullopt;
}

// Uses Xlib's screen record, the size the connection started with. Example on 1920x1080: x 1800
// width 300 gives right 1920, width 120; x -100 width 300 gives x 0, width 200; a rectangle wholly
// off screen ends with width 0.
Rect clipped_to_screen(Display* display, Rect area) {
    const int screen_width = DisplayWidth(display, DefaultScreen(display));
    const int screen_height = DisplayHeight(display, DefaultScreen(display));
    const int right = std::min(area.x + area.width, screen_width);
    const int bottom = std::min(area.y + area.height, screen_height);
    area.x = std::max(area.x, 0);
    area.y = std::max(area.y, 0);
    area.width = std::max(right - area.x, 0);
    area.height = std::max(bottom - area.y, 0);
    return area;
}

// Half-open overlap test: rectangles that only share an edge do not intersect.
bool intersects(const Rect& a, const XRectangle& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

// A shared-memory image: what a staging texture is on this platform. The server writes into
// it directly, so "copying" a frame is the grab itself.
class ShmStaging final : public StagingTexture {
  public:
    ShmStaging(Display* display, CaptureSize size) : display_(display), size_(size) {}
    // Detaches from the server first; data is nulled so XDestroyImage does not try to free the
    // shared memory, which shmdt releases instead.
    ~ShmStaging() override {
        if (attached_)
            XShmDetach(display_, &segment_);
        if (image_ != nullptr) {
            image_->data = nullptr;
            XDestroyImage(image_);
        }
        if (segment_.shmaddr != nullptr && segment_.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(segment_.shmaddr);
    }
    ShmStaging(const ShmStaging&) = delete;
    ShmStaging& operator=(const ShmStaging&) = delete;

    std::expected<void, std::string> create() {
        const int screen = DefaultScreen(display_);
        // Creates the image header without memory, so its bytes_per_line can size the segment.
        image_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                                 static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap,
                                 nullptr, &segment_, static_cast<unsigned>(size_.width),
                                 static_cast<unsigned>(size_.height));
        if (image_ == nullptr)
            return std::unexpected(std::string("XShmCreateImage failed"));
        const std::size_t bytes = static_cast<std::size_t>(image_->bytes_per_line) *
                                  static_cast<std::size_t>(size_.height);
        segment_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (segment_.shmid < 0)
            return std::unexpected(fmt::format("shmget: {}", std::strerror(errno)));
        segment_.shmaddr = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
        // Marked for removal at once: the segment goes away with its last user, even on a crash.
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        if (segment_.shmaddr == reinterpret_cast<char*>(-1))
            return std::unexpected(fmt::format("shmat: {}", std::strerror(errno)));
        image_->data = segment_.shmaddr;
        segment_.readOnly = False;
        if (!XShmAttach(display_, &segment_))
            return std::unexpected(std::string("XShmAttach failed"));
        // XShmAttach has no reply; the sync makes the server attach before the first grab uses the
        // segment.
        XSync(display_, False);
        attached_ = true;
        // Saved so grab() can restore the full row pitch after each narrower grab.
        full_pitch_ = image_->bytes_per_line;
        return {};
    }

    CaptureSize size() const override { return size_; }

    std::expected<MappedPixels, std::string> map() override {
        // Covers only the rows and pitch of the last grab; before any grab both are zero, giving
        // an empty span.
        const auto length = static_cast<std::size_t>(pitch_) * static_cast<std::size_t>(rows_);
        return MappedPixels{std::span<const std::uint8_t>(
                                reinterpret_cast<const std::uint8_t*>(image_->data), length),
                            static_cast<std::uint64_t>(pitch_)};
    }
    void unmap() override {}

    // Grabs `area` of the root window into the top-left corner of the image.
    std::expected<void, std::string> grab(const Rect& area) {
        // An area larger than the image is cut to the image size, so the grab cannot write past
        // the segment.
        const int width = std::min(area.width, size_.width);
        const int height = std::min(area.height, size_.height);
        if (width <= 0 || height <= 0)
            return std::unexpected(std::string("empty capture area"));
        // The server lays the rows out for the width asked for.
        image_->width = width;
        image_->height = height;
        // Example: a 1280x720 area in a 1920x1080 image at 32 bits gives rows 5120 bytes apart,
        // packed back to back instead of 7680 apart.
        image_->bytes_per_line = width * (image_->bits_per_pixel / 8);
        const Status grabbed =
            XShmGetImage(display_, DefaultRootWindow(display_), image_, area.x, area.y, AllPlanes);
        pitch_ = image_->bytes_per_line;
        rows_ = height;
        // The full geometry comes back whether or not the grab worked, so the next grab and the
        // destructor see the image as created.
        image_->width = size_.width;
        image_->height = size_.height;
        image_->bytes_per_line = full_pitch_;
        if (!grabbed)
            return std::unexpected(std::string("XShmGetImage failed"));
        return {};
    }

  private:
    Display* display_;
    CaptureSize size_;
    XImage* image_ = nullptr;
    XShmSegmentInfo segment_{};
    bool attached_ = false;
    int full_pitch_ = 0;
    int pitch_ = 0;
    int rows_ = 0;
};

class X11Frame final : public CaptureFrame {
  public:
    X11Frame(Display* display, std::optional<Rect> area, CaptureSize texture)
        : display_(display), area_(area), texture_(texture) {}

    // Uses the area found when the frame was made; if the monitor was gone then, every call on the
    // frame fails.
    std::expected<CaptureSize, std::string> content_size() override {
        if (!area_)
            return std::unexpected(std::string("the monitor is gone"));
        return CaptureSize{area_->width, area_->height};
    }
    // The pool size current when the frame was made, which may differ from the content size.
    std::expected<CaptureSize, std::string> texture_size() override { return texture_; }

    std::expected<void, std::string> copy_to(StagingTexture& staging) override {
        if (!area_)
            return std::unexpected(std::string("the monitor is gone"));
        // Staging textures come only from this platform's device.
        auto& shm = static_cast<ShmStaging&>(staging);
        return shm.grab(*area_);
    }

  private:
    Display* display_;
    std::optional<Rect> area_;
    CaptureSize texture_;
};

class X11MonitorCapture final : public MonitorCapture {
  public:
    // The pool starts at the monitor's clipped size until recreate_pool changes it.
    X11MonitorCapture(Display* display, int damage_event_base, std::uint64_t monitor, Rect area)
        : display_(display), damage_event_base_(damage_event_base), monitor_(monitor),
          area_(area), pool_size_{area.width, area.height} {}
    ~X11MonitorCapture() override {
        // Each object is destroyed only if start() got as far as creating it.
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
        // Damage is tracked on the whole root window; with ReportNonEmpty the server sends one
        // notice and no more until the damage is subtracted.
        damage_ = XDamageCreate(display_, DefaultRootWindow(display_), XDamageReportNonEmpty);
        // Flushes both create requests so any error reaches the handler now.
        XSync(display_, False);
        if (region_ == 0 || damage_ == 0)
            return std::unexpected(
                HostError::internal("create capture session: XDamageCreate failed"));
        return {};
    }

    CaptureSize item_size() const override { return {area_.width, area_.height}; }

    std::unique_ptr<CaptureFrame> try_get_next_frame() override {
        // The first call always gives a frame, so a consumer gets an image before anything
        // changes.
        if (!first_frame_taken_) {
            first_frame_taken_ = true;
            return make_frame();
        }
        // Later calls give null when no damage since the last check touched the monitor.
        if (!monitor_damaged())
            return nullptr;
        return make_frame();
    }

    std::expected<void, std::string> recreate_pool(CaptureSize size) override {
        // Only recorded: frames made from now on report this as their texture size.
        pool_size_ = size;
        return {};
    }

  private:
    std::unique_ptr<CaptureFrame> make_frame() {
        // Only the part on the screen can be grabbed, so that part is the content.
        auto area = monitor_rect(display_, monitor_);
        if (area) {
            area = clipped_to_screen(display_, *area);
            area_ = *area;
        }
        return std::make_unique<X11Frame>(display_, area, pool_size_);
    }

    // Reads the queued damage notices; when there were any, takes the damaged region (which
    // re-arms the notice) and tells whether it touches the monitor.
    bool monitor_damaged() {
        bool notified = false;
        // Reads every queued event on the connection, so anything that is not a damage notice is
        // dropped too.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == damage_event_base_ + XDamageNotify)
                notified = true;
        }
        if (!notified)
            return false;
        XDamageSubtract(display_, damage_, 0, region_);
        int count = 0;
        XRectangle bounds;
        // Damage anywhere on the root counts only if a rectangle overlaps the monitor's last known
        // area; rects is freed whatever the count.
        XRectangle* rects = XFixesFetchRegionAndBounds(display_, region_, &count, &bounds);
        bool touched = false;
        for (int i = 0; i < count; ++i)
            touched = touched || intersects(area_, rects[i]);
        if (rects != nullptr)
            XFree(rects);
        return touched;
    }

    Display* display_;
    int damage_event_base_;
    std::uint64_t monitor_;
    Rect area_;
    CaptureSize pool_size_;
    XserverRegion region_ = 0;
    Damage damage_ = 0;
    bool first_frame_taken_ = false;
};

class X11CaptureDevice final : public CaptureDevice {
  public:
    X11CaptureDevice(DisplayConnection display, int damage_event_base)
        : display_(std::move(display)), damage_event_base_(damage_event_base) {}

    std::expected<std::unique_ptr<MonitorCapture>, HostError>
    start_capture(std::uint64_t monitor) override {
        // Clipping uses the screen's starting size: a monitor wholly outside it ends with zero
        // size and is refused below.
        auto area = monitor_rect(display_.get(), monitor);
        if (!area)
            return std::unexpected(
                HostError::internal("CreateForMonitor: the monitor is not on the X screen"));
        area = clipped_to_screen(display_.get(), *area);
        if (area->width <= 0 || area->height <= 0)
            return std::unexpected(HostError::internal("item size: the monitor has no size"));
        auto capture =
            std::make_unique<X11MonitorCapture>(display_.get(), damage_event_base_, monitor, *area);
        // On failure the capture is destroyed here, freeing whatever of region and damage start()
        // made.
        if (auto started = capture->start(); !started)
            return std::unexpected(std::move(started.error()));
        return capture;
    }

    std::expected<std::unique_ptr<StagingTexture>, std::string>
    create_staging(CaptureSize size) override {
        // A zero or negative size would give an empty shared-memory image, so it is refused before
        // any X call.
        if (size.width <= 0 || size.height <= 0)
            return std::unexpected(std::string("empty texture"));
        auto staging = std::make_unique<ShmStaging>(display_.get(), size);
        if (auto created = staging->create(); !created)
            return std::unexpected(std::move(created.error()));
        return staging;
    }

  private:
    DisplayConnection display_;
    int damage_event_base_;
};

class X11CaptureProbe final : public CaptureProbe {
  public:
    bool capture_supported() override {
        DisplayConnection display = open_display();
        // A short-lived connection for the check only; it closes when display leaves scope.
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
    int event_base = 0;
    int error_base = 0;
    // The DAMAGE event base is needed to recognise XDamageNotify among the connection's events;
    // missing_feature has already checked that the extension exists.
    XDamageQueryExtension(display.get(), &event_base, &error_base);
    return std::make_unique<X11CaptureDevice>(std::move(display), event_base);
}

CaptureDeviceFactory system_capture_device_factory() {
    return &new_x11_capture_device;
}

std::shared_ptr<CaptureProbe> new_x11_capture_probe() {
    return std::make_shared<X11CaptureProbe>();
}

} // namespace nolt
