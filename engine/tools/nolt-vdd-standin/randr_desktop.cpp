/*
 * Mirrors the driver's monitors as RandR monitors through one session. show snapshots the server's
 * monitors, asks place_monitor for a free spot, grows the screen when that spot runs past its
 * current size, then names the monitor with a free display number and records its target in
 * shown_. hide and hide_all delete monitors and drop their entries. Each method that changes
 * shown_ ends with publish, which rewrites the root target-list property from shown_.
 * clear_leftovers deletes every monitor that property still lists, so calling it after show would
 * delete monitors that shown_ still holds.
 */
#include "randr_desktop.h"

#include "core/log.h"
#include "monitor_placement.h"

#include <fmt/format.h>

#include <algorithm>

namespace nolt::standin {

namespace {

// Millimetres of a screen of about 96 dots per inch.
std::int32_t millimetres(std::uint32_t pixels) {
    // The 64-bit product avoids overflow, and the division truncates. For example, 1920 pixels
    // gives 1920*254/960 = 508 mm.
    return static_cast<std::int32_t>(std::uint64_t{pixels} * 254 / 960);
}

std::string device_name(std::uint32_t number) {
    // The doubled backslashes are C++ escapes, so 3 gives \\.\DISPLAY3.
    return fmt::format("\\\\.\\DISPLAY{}", number);
}

} // namespace

RandrDesktop::RandrDesktop(std::unique_ptr<x11::RandrSession> session, AdapterId adapter)
    : session_(std::move(session)), adapter_(adapter) {}

void RandrDesktop::clear_leftovers() {
    auto text = session_->root_text_property(x11::display_targets_property);
    if (!text)
        return;
    for (const auto& entry : x11::parse_display_targets(*text)) {
        log_info(fmt::format("removing the monitor {} left by an earlier run",
                             log_safe(entry.monitor_name)));
        session_->delete_monitor(entry.monitor_name);
    }
    // This replaces the old list with the current shown_, so the names just deleted are no longer
    // listed.
    publish();
}

// Above every number the outputs can take (n = 1 + output index), and free.
std::uint32_t RandrDesktop::free_display_number(const std::vector<x11::RandrMonitor>& monitors) {
    // For example, 2 outputs give a start of 3, and 0 outputs are treated as 1 and give 2. If
    // DISPLAY3 is already a monitor, the loop moves on to 4.
    std::uint32_t number = static_cast<std::uint32_t>(std::max(session_->output_count(), 1)) + 1;
    auto taken = [&](std::uint32_t n) {
        return std::ranges::any_of(
            monitors, [&](const x11::RandrMonitor& m) { return m.name == device_name(n); });
    };
    while (taken(number))
        ++number;
    return number;
}

void RandrDesktop::show(const fake::VddMonitor& monitor) {
    const auto monitors = session_->monitors();
    std::vector<Rect> occupied;
    for (const auto& m : monitors)
        occupied.push_back({m.x, m.y, m.width, m.height});
    const x11::ScreenSize screen = session_->screen_size();
    const auto width = static_cast<std::int32_t>(monitor.width);
    const auto height = static_cast<std::int32_t>(monitor.height);
    // This is empty when no free spot fits inside the server's maximum screen size.
    auto place = place_monitor(occupied, width, height, screen.max_width, screen.max_height);
    if (!place) {
        log_error(fmt::format("no room on the screen for a {}x{} monitor", width, height));
        return;
    }
    // The screen only grows here and never shrinks. For example, on a 1920x1080 screen, a
    // 1280-wide monitor placed at x=1920 needs a width of 3200.
    const std::int32_t needed_width = std::max(screen.width, place->x + width);
    const std::int32_t needed_height = std::max(screen.height, place->y + height);
    // The resize is attempted only when the size changes. On failure nothing is added to shown_
    // and nothing is published.
    if ((needed_width != screen.width || needed_height != screen.height) &&
        !session_->set_screen_size(needed_width, needed_height)) {
        log_error(fmt::format("cannot grow the screen to {}x{} for a {}x{} monitor", needed_width,
                              needed_height, width, height));
        return;
    }
    x11::RandrMonitor shown{
        .name = device_name(free_display_number(monitors)),
        .x = place->x,
        .y = place->y,
        .width = width,
        .height = height,
        .width_mm = millimetres(monitor.width),
        .height_mm = millimetres(monitor.height),
        .primary = false,
        .outputs = {},
    };
    // A monitor is recorded and published only after the server accepts it.
    if (!session_->set_monitor(shown)) {
        log_error(fmt::format("the X server refused the monitor {}", log_safe(shown.name)));
        return;
    }
    shown_.push_back({adapter_, monitor.target_id, monitor.refresh_rate, shown.name});
    publish();
    log_info(fmt::format("monitor {} ({}) shown as {} at {}x{}+{}+{}", monitor.target_id,
                         log_safe(monitor.name), log_safe(shown.name), width, height, place->x,
                         place->y));
}

void RandrDesktop::hide(const fake::VddMonitor& monitor) {
    // Monitors are matched by target_id, and only the first match is removed.
    auto entry = std::ranges::find(shown_, monitor.target_id, &x11::DisplayTargetEntry::target_id);
    // An unknown target changes nothing and publishes nothing.
    if (entry == shown_.end())
        return;
    session_->delete_monitor(entry->monitor_name);
    log_info(
        fmt::format("monitor {} removed ({})", monitor.target_id, log_safe(entry->monitor_name)));
    shown_.erase(entry);
    publish();
}

void RandrDesktop::hide_all() {
    for (const auto& entry : shown_)
        session_->delete_monitor(entry.monitor_name);
    shown_.clear();
    publish();
}

void RandrDesktop::publish() {
    session_->set_root_text_property(x11::display_targets_property,
                                     x11::format_display_targets(shown_));
}

} // namespace nolt::standin
