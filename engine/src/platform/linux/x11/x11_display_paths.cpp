/*
 * Answers display path queries from the root window's target list, kept to the entries whose
 * monitor name matches a RandR monitor the screen has now. Each public method takes the mutex
 * first and then goes through connection(), which opens the RandR session lazily and keeps it for
 * later calls. With no session, every query fails or gives nothing. Paths, source names and
 * frequencies come from the target list and sizes from the RandR monitors, and change_mode writes
 * a resized monitor back through set_monitor.
 */
#include "platform/linux/x11/x11_display_paths.h"

#include "platform/linux/x11/display_targets_property.h"
#include "platform/linux/x11/x11_randr.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace nolt {

namespace {

SystemError no_display_error() {
    return SystemError{ENXIO, "no X display with RandR 1.5"};
}

class X11DisplayPaths final : public DisplayPaths {
  public:
    std::expected<std::vector<DisplayPath>, SystemError> active_paths() override {
        std::lock_guard guard(mutex_);
        auto shown = shown_targets();
        if (!shown)
            return std::unexpected(shown.error());
        std::vector<DisplayPath> paths;
        for (const auto& entry : *shown)
            paths.push_back({entry.adapter, entry.target_id, entry.adapter, entry.target_id});
        return paths;
    }

    std::expected<std::string, SystemError> source_device_name(AdapterId adapter,
                                                               std::uint32_t source_id) override {
        std::lock_guard guard(mutex_);
        auto shown = shown_targets();
        if (!shown)
            return std::unexpected(shown.error());
        for (const auto& entry : *shown) {
            // The source id is matched against the target id, since a path's source and target
            // share it; the first shown entry that matches wins.
            if (entry.adapter == adapter && entry.target_id == source_id)
                return entry.monitor_name;
        }
        // This is also the answer for a target that is listed but whose monitor the screen does
        // not show now.
        return std::unexpected(SystemError{EINVAL, "no such display source"});
    }

    std::optional<DisplayMode> current_mode(std::string_view device_name) override {
        std::lock_guard guard(mutex_);
        x11::RandrSession* session = connection();
        if (session == nullptr)
            return std::nullopt;
        auto monitor = find_monitor(*session, device_name);
        if (!monitor)
            return std::nullopt;
        // The frequency comes from the target list and is 0 when no entry names this monitor.
        return DisplayMode{static_cast<std::uint32_t>(monitor->width),
                           static_cast<std::uint32_t>(monitor->height),
                           frequency_of(*session, device_name)};
    }

    // The monitor keeps its place and outputs and takes the new size, inside the screen.
    std::int32_t change_mode(std::string_view device_name, const DisplayMode& mode) override {
        std::lock_guard guard(mutex_);
        x11::RandrSession* session = connection();
        if (session == nullptr)
            return mode_change_failed;
        auto monitor = find_monitor(*session, device_name);
        if (!monitor)
            return mode_change_failed;
        const x11::ScreenSize screen = session->screen_size();
        // The sizes are widened to 64 bits so that x + width cannot overflow. For example, a
        // monitor at x 1920 on a 3840-wide screen takes a width of 1920, but 2560 reaches 4480 and
        // gives mode_change_bad_mode.
        const auto width = static_cast<std::int64_t>(mode.width);
        const auto height = static_cast<std::int64_t>(mode.height);
        if (monitor->x + width > screen.width || monitor->y + height > screen.height)
            return mode_change_bad_mode;
        // The physical size is scaled with the pixels, and a zero size skips it to avoid dividing
        // by zero. For example, 508 mm at 1920 px becomes 508 * 2560 / 1920 = 677 mm at 2560 px.
        if (monitor->width > 0 && monitor->height > 0) {
            monitor->width_mm =
                static_cast<std::int32_t>(monitor->width_mm * width / monitor->width);
            monitor->height_mm =
                static_cast<std::int32_t>(monitor->height_mm * height / monitor->height);
        }
        monitor->width = static_cast<std::int32_t>(width);
        monitor->height = static_cast<std::int32_t>(height);
        return session->set_monitor(*monitor) ? mode_change_successful : mode_change_failed;
    }

  private:
    // Opened on first use; a machine without an X display is asked once per call at most.
    x11::RandrSession* connection() {
        // Without DISPLAY no open is tried; an open that fails leaves session_ empty, so the next
        // call tries again.
        if (!session_ && std::getenv("DISPLAY") != nullptr)
            session_ = x11::RandrSession::open();
        return session_.get();
    }

    static std::optional<x11::RandrMonitor> find_monitor(x11::RandrSession& session,
                                                         std::string_view name) {
        // This returns a copy of the first monitor with the name, which change_mode edits before
        // handing it to set_monitor.
        for (auto& monitor : session.monitors()) {
            if (monitor.name == name)
                return monitor;
        }
        return std::nullopt;
    }

    static std::vector<x11::DisplayTargetEntry> targets(x11::RandrSession& session) {
        auto text = session.root_text_property(x11::display_targets_property);
        // A missing or unreadable property counts as an empty list: there are no paths and no
        // frequencies, not an error.
        return text ? x11::parse_display_targets(*text) : std::vector<x11::DisplayTargetEntry>{};
    }

    static std::uint32_t frequency_of(x11::RandrSession& session, std::string_view name) {
        for (const auto& entry : targets(session)) {
            if (entry.monitor_name == name)
                return entry.frequency;
        }
        return 0;
    }

    // The targets whose monitor the screen shows now.
    std::expected<std::vector<x11::DisplayTargetEntry>, SystemError> shown_targets() {
        x11::RandrSession* session = connection();
        if (session == nullptr)
            return std::unexpected(no_display_error());
        const auto monitors = session->monitors();
        std::vector<x11::DisplayTargetEntry> shown;
        // The target list's order is kept. Entries are moved out of the temporary list that
        // targets() returned.
        for (auto& entry : targets(*session)) {
            const bool present = std::ranges::any_of(
                monitors, [&](const x11::RandrMonitor& m) { return m.name == entry.monitor_name; });
            if (present)
                shown.push_back(std::move(entry));
        }
        return shown;
    }

    // The mutex serialises every use of session_, so callers on several threads share one
    // connection.
    std::mutex mutex_;
    std::unique_ptr<x11::RandrSession> session_;
};

} // namespace

std::shared_ptr<DisplayPaths> new_x11_display_paths() {
    return std::make_shared<X11DisplayPaths>();
}

// Each call makes a new instance with a connection of its own.
std::shared_ptr<DisplayPaths> system_display_paths() {
    return new_x11_display_paths();
}

} // namespace nolt
