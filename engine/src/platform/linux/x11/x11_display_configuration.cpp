/*
 * Answers monitor queries from RandR on an X connection opened on first use, in coordinates that
 * put the primary monitor's top left at (0, 0). Every public method takes the mutex and reads the
 * monitor list from the server again, so answers follow layout changes with no cache between
 * calls. read_monitors builds one record per active monitor through read_monitor, which drops
 * monitors without a device name. translate_to_primary then shifts them all. EDID names are
 * fetched only when describe_device asks for descriptions.
 */
#include "platform/linux/x11/x11_display_configuration.h"
#include "platform/linux/x11/x11_objects.h"

#include "platform/linux/x11/monitor_naming.h"
#include "platform/linux/x11/x11_monitor_naming.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace nolt {

namespace {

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
        // Gives the first monitor whose device name matches; an empty description when none does
        // or there is no display.
        for (auto& monitor : read_monitors(Descriptions::read).monitors) {
            if (monitor.record.device_name == device_name)
                return std::move(monitor.description);
        }
        return {};
    }

    bool has_pointer() override {
        std::lock_guard guard(mutex_);
        // True exactly when an X connection could be opened.
        return connection() != nullptr;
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
        // XQueryPointer returns False when the pointer is on another screen of the display; no
        // position is given then.
        if (!XQueryPointer(display, DefaultRootWindow(display), &root_return, &child_return,
                           &root_x, &root_y, &window_x, &window_y, &mask))
            return std::nullopt;
        // Root coordinates are moved into desktop ones: with the primary at raw (1920, 0), a
        // pointer at root (100, 50) gives (-1820, 50).
        DesktopPoint origin = read_monitors().origin;
        return DesktopPoint{root_x - origin.x, root_y - origin.y};
    }

    std::optional<MonitorHandle> monitor_from_point(DesktopPoint point) override {
        std::lock_guard guard(mutex_);
        for (const auto& monitor : read_monitors().monitors) {
            const MonitorRecord& r = monitor.record;
            // Right and bottom edges are exclusive, and the point is in translated coordinates;
            // where monitors overlap, the first in RandR order wins.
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
            install_quiet_x_error_handler();
            if (std::getenv("DISPLAY") != nullptr)
                display_.reset(XOpenDisplay(nullptr));
        }
        return display_.get();
    }

    // The EDID costs a request per monitor; only descriptions need it.
    enum class Descriptions { skip, read };

    MonitorSet read_monitors(Descriptions descriptions = Descriptions::skip) {
        MonitorSet set;
        Display* display = connection();
        if (display == nullptr)
            return set;
        const Window root = DefaultRootWindow(display);
        int count = 0;
        std::unique_ptr<XRRMonitorInfo, MonitorsFreer> infos(
            XRRGetMonitors(display, root, True, &count));
        if (!infos)
            return set;
        // The Current variant returns the server's known configuration without making it probe the
        // outputs.
        std::unique_ptr<XRRScreenResources, ResourcesFreer> resources(
            XRRGetScreenResourcesCurrent(display, root));
        for (int i = 0; i < count; ++i) {
            if (auto monitor = read_monitor(display, infos.get()[i], resources.get(), descriptions))
                set.monitors.push_back(std::move(*monitor));
        }
        // Runs after every monitor is collected, so the origin comes from the primary among the
        // monitors that were kept.
        set.origin = translate_to_primary(set.monitors);
        return set;
    }

    static std::optional<X11Monitor> read_monitor(Display* display, const XRRMonitorInfo& info,
                                                  const XRRScreenResources* resources,
                                                  Descriptions descriptions) {
        auto device_name = randr_monitor_device_name(display, info, resources);
        if (!device_name)
            return std::nullopt;
        X11Monitor monitor;
        monitor.record = MonitorRecord{
            .device_name = std::move(*device_name),
            .handle = static_cast<MonitorHandle>(info.name),
            .width = info.width,
            .height = info.height,
            .left = info.x,
            .top = info.y,
            .primary = info.primary != 0,
        };
        // Only the monitor's first output supplies the EDID name.
        if (info.noutput > 0 && descriptions == Descriptions::read)
            monitor.description.text = output_edid_name(display, info.outputs[0]);
        monitor.description.width_mm = info.mwidth;
        monitor.description.height_mm = info.mheight;
        return monitor;
    }

    static std::string output_edid_name(Display* display, RROutput output) {
        // Only-if-exists: the atom is 0 when nothing on the server has created it, so no output
        // can have the property.
        const Atom edid_atom = XInternAtom(display, "EDID", True);
        if (edid_atom == 0)
            return "";
        Atom actual_type = 0;
        int actual_format = 0;
        unsigned long items = 0;
        unsigned long bytes_after = 0;
        unsigned char* data = nullptr;
        // 128 bytes (32 longs) hold the base block with its four descriptors.
        if (XRRGetOutputProperty(display, output, edid_atom, 0, 32, False, False, AnyPropertyType,
                                 &actual_type, &actual_format, &items, &bytes_after,
                                 &data) != Success)
            return "";
        std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
        // Format 8 means byte items, so items is the byte count handed to the EDID parser.
        if (data == nullptr || actual_format != 8)
            return "";
        // A short reply just yields fewer descriptors, since edid_monitor_name stops at the first
        // one past the data's end.
        return edid_monitor_name(std::span<const std::uint8_t>(data, items));
    }

    // The Windows desktop always has one primary monitor, its top left corner at (0, 0); an X
    // server without a primary output gets its first monitor as the primary one.
    // Returns the primary monitor's position before the translation.
    static DesktopPoint translate_to_primary(std::vector<X11Monitor>& monitors) {
        if (monitors.empty())
            return {};
        auto primary =
            std::ranges::find_if(monitors, [](const X11Monitor& m) { return m.record.primary; });
        // The first monitor flagged primary is taken; with none flagged, the record is marked so
        // callers see a primary whenever the list is not empty.
        if (primary == monitors.end()) {
            primary = monitors.begin();
            primary->record.primary = true;
        }
        const MonitorRecord& origin = primary->record;
        const DesktopPoint raw_origin{origin.left, origin.top};
        for (auto& monitor : monitors) {
            // With the primary at raw (1920, 0), a monitor at (0, 0) becomes (-1920, 0).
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

// Each instance opens its own connection the first time a method needs it.
std::shared_ptr<DisplayConfiguration> new_x11_display_configuration() {
    return std::make_shared<X11DisplayConfiguration>();
}

} // namespace nolt
