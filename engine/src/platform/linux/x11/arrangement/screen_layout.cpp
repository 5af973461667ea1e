#include "platform/linux/x11/arrangement/screen_layout.h"

#include <algorithm>
#include <ranges>

namespace nolt::x11 {

namespace {

// RandR carries monitor positions as 16-bit signed and sizes as 16-bit unsigned numbers; the
// screen is never larger than 32767 pixels.
constexpr std::int64_t largest_coordinate = 32767;

struct Point64 {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

// The desktop's origin as the monitor enumeration sets it: the first listed monitor flagged
// primary, else the first listed one.
std::size_t origin_index(const std::vector<LayoutMonitor>& monitors) {
    auto listed_primary = std::ranges::find_if(
        monitors, [](const LayoutMonitor& m) { return m.listed && m.primary; });
    if (listed_primary != monitors.end())
        return static_cast<std::size_t>(listed_primary - monitors.begin());
    auto listed = std::ranges::find_if(monitors, &LayoutMonitor::listed);
    if (listed != monitors.end())
        return static_cast<std::size_t>(listed - monitors.begin());
    return 0;
}

bool intersects(const RootRect& a, const RootRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

bool drives_any(const CrtcPlace& crtc, const std::vector<std::uint64_t>& outputs) {
    return std::ranges::any_of(outputs, [&](std::uint64_t output) {
        return std::ranges::find(crtc.outputs, output) != crtc.outputs.end();
    });
}

// The CRTCs whose picture a monitor shows: those driving its outputs (for a monitor the server
// generates, or one a client set on outputs, say half of a wide screen); for a client monitor
// without outputs, those its rectangle lies on. A generated monitor of a CRTC without outputs
// shows the CRTC with its rectangle.
std::vector<std::size_t> crtcs_shown(const LayoutMonitor& monitor,
                                     const std::vector<CrtcPlace>& crtcs) {
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < crtcs.size(); ++i) {
        const CrtcPlace& crtc = crtcs[i];
        const bool on = !monitor.outputs.empty() ? drives_any(crtc, monitor.outputs)
                        : monitor.automatic      ? crtc.rect == monitor.rect
                                                 : intersects(crtc.rect, monitor.rect);
        if (on)
            shown.push_back(i);
    }
    return shown;
}

bool fits_protocol(Point64 corner, const RootRect& size) {
    return corner.x >= 0 && corner.y >= 0 && corner.x + size.width <= largest_coordinate &&
           corner.y + size.height <= largest_coordinate;
}

std::int32_t right_of(const RootRect& r) {
    return r.x + r.width;
}

std::int32_t bottom_of(const RootRect& r) {
    return r.y + r.height;
}

Point64 offset(const RootRect& from, const RootRect& to) {
    return {std::int64_t{to.x} - from.x, std::int64_t{to.y} - from.y};
}

// What a CRTC shows moves only with the CRTC, so the monitors on one CRTC must all move by the
// same offset, and it moves by that: an output's monitor, or a wide screen split into monitors
// that stay side by side. Monitors on one CRTC moving apart cannot be shown; nor can a
// generated monitor that moves without a CRTC.
std::expected<void, std::int32_t> move_crtcs(const ScreenLayout& current, ScreenLayout& target) {
    std::vector<std::optional<Point64>> moves(current.crtcs.size());
    for (std::size_t i = 0; i < current.monitors.size(); ++i) {
        const Point64 moved = offset(current.monitors[i].rect, target.monitors[i].rect);
        const auto shown = crtcs_shown(current.monitors[i], current.crtcs);
        if (shown.empty() && current.monitors[i].automatic && (moved.x != 0 || moved.y != 0))
            return std::unexpected(change_failed);
        for (std::size_t crtc : shown) {
            if (moves[crtc] && (moves[crtc]->x != moved.x || moves[crtc]->y != moved.y))
                return std::unexpected(change_failed);
            moves[crtc] = moved;
        }
    }
    for (std::size_t c = 0; c < current.crtcs.size(); ++c) {
        if (!moves[c])
            continue;
        const RootRect& before = current.crtcs[c].rect;
        const Point64 corner{before.x + moves[c]->x, before.y + moves[c]->y};
        if (!fits_protocol(corner, before))
            return std::unexpected(change_failed);
        target.crtcs[c].rect.x = static_cast<std::int32_t>(corner.x);
        target.crtcs[c].rect.y = static_cast<std::int32_t>(corner.y);
    }
    return {};
}

} // namespace

std::expected<ScreenLayout, std::int32_t>
plan_screen_layout(const ScreenLayout& current,
                   const std::map<std::uint64_t, DesktopPoint>& staged) {
    for (const auto& name : staged | std::views::keys) {
        if (std::ranges::find(current.monitors, name, &LayoutMonitor::name) ==
            current.monitors.end())
            return std::unexpected(change_bad_param);
    }
    if (current.monitors.empty())
        return current;

    const RootRect& origin = current.monitors[origin_index(current.monitors)].rect;
    std::vector<Point64> desktop;
    for (const LayoutMonitor& monitor : current.monitors) {
        auto position = staged.find(monitor.name);
        if (position != staged.end())
            desktop.push_back({position->second.x, position->second.y});
        else
            desktop.push_back(
                {std::int64_t{monitor.rect.x} - origin.x, std::int64_t{monitor.rect.y} - origin.y});
    }
    const std::int64_t shift_x = std::ranges::min(desktop, {}, &Point64::x).x;
    const std::int64_t shift_y = std::ranges::min(desktop, {}, &Point64::y).y;

    ScreenLayout target = current;
    for (std::size_t i = 0; i < target.monitors.size(); ++i) {
        LayoutMonitor& monitor = target.monitors[i];
        const Point64 corner{desktop[i].x - shift_x, desktop[i].y - shift_y};
        if (!fits_protocol(corner, monitor.rect))
            return std::unexpected(change_failed);
        monitor.rect.x = static_cast<std::int32_t>(corner.x);
        monitor.rect.y = static_cast<std::int32_t>(corner.y);
    }
    if (auto moved = move_crtcs(current, target); !moved)
        return std::unexpected(moved.error());

    // A layout that stays as it is keeps its screen size too.
    if (target.monitors == current.monitors)
        return current;
    ScreenExtent extent = target.min_size;
    for (const LayoutMonitor& monitor : target.monitors) {
        extent.width = std::max(extent.width, right_of(monitor.rect));
        extent.height = std::max(extent.height, bottom_of(monitor.rect));
    }
    for (const CrtcPlace& crtc : target.crtcs) {
        extent.width = std::max(extent.width, right_of(crtc.rect));
        extent.height = std::max(extent.height, bottom_of(crtc.rect));
    }
    target.size = extent;
    return target;
}

LayoutSteps layout_steps(const ScreenLayout& current, const ScreenLayout& target) {
    LayoutSteps steps;
    const ScreenExtent both{std::max(current.size.width, target.size.width),
                            std::max(current.size.height, target.size.height)};
    if (both != current.size)
        steps.grow_to = both;
    for (std::size_t i = 0; i < current.crtcs.size() && i < target.crtcs.size(); ++i) {
        if (current.crtcs[i].rect != target.crtcs[i].rect)
            steps.moved_crtcs.push_back(i);
    }
    for (std::size_t i = 0; i < current.monitors.size() && i < target.monitors.size(); ++i) {
        if (!current.monitors[i].automatic && current.monitors[i].rect != target.monitors[i].rect) {
            steps.first_reset = i;
            break;
        }
    }
    if (target.size != both)
        steps.shrink_to = target.size;
    return steps;
}

} // namespace nolt::x11
