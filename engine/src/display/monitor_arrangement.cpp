#include "display/monitor_arrangement.h"

#include "core/log.h"
#include "display/arrangement_layout.h"
#include "display/monitor_queries.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace nolt {

namespace {

struct MatchedItems {
    std::vector<ArrangedDisplay> displays;
    std::map<std::string, MonitorRecord> monitors; // by display id; a later item replaces
};

MatchedItems match_items(const std::vector<MonitorRecord>& monitors,
                         std::span<const ArrangementItem> items,
                         std::span<const VirtualDisplayTarget> virtual_targets) {
    MatchedItems matched;
    for (const ArrangementItem& item : items) {
        auto target =
            std::ranges::find(virtual_targets, item.display_id, &VirtualDisplayTarget::display_id);
        auto monitor = std::ranges::find_if(monitors, [&](const MonitorRecord& m) {
            if (target != virtual_targets.end())
                return m.device_name == target->device_name;
            return physical_display_id(m.device_name) == item.display_id;
        });
        if (monitor == monitors.end())
            continue;
        matched.displays.push_back({
            .display_id = item.display_id,
            .x = item.x,
            .y = item.y,
            .w = item.w,
            .h = item.h,
            .pixel_width = static_cast<double>(monitor->width),
            .pixel_height = static_cast<double>(monitor->height),
            .main = monitor->primary,
        });
        matched.monitors[item.display_id] = *monitor;
    }
    return matched;
}

bool already_in_place(const ArrangedPositions& positions,
                      const std::map<std::string, MonitorRecord>& monitors) {
    for (const auto& [id, position] : positions) {
        auto monitor = monitors.find(id);
        if (monitor == monitors.end())
            continue;
        if (monitor->second.left != position.first || monitor->second.top != position.second)
            return false;
    }
    return true;
}

// "id=(x,y)" per display, sorted as byte strings.
std::string describe_positions(const ArrangedPositions& positions) {
    std::vector<std::string> entries;
    for (const auto& [id, position] : positions)
        entries.push_back(fmt::format("{}=({},{})", id, position.first, position.second));
    std::ranges::sort(entries);
    std::string text;
    for (const std::string& entry : entries) {
        if (!text.empty())
            text += ' ';
        text += entry;
    }
    return text;
}

} // namespace

MonitorArrangement::MonitorArrangement(std::shared_ptr<DisplayConfiguration> configuration,
                                       std::unique_ptr<MonitorMover> mover)
    : configuration_(std::move(configuration)), mover_(std::move(mover)) {}

std::expected<void, HostError>
MonitorArrangement::apply_arrangement(std::span<const ArrangementItem> items,
                                      std::span<const VirtualDisplayTarget> virtual_targets) {
    MatchedItems matched =
        match_items(configuration_->enumerate_monitors(), items, virtual_targets);
    if (matched.displays.size() < 2)
        return {};
    if (std::ranges::none_of(matched.displays, &ArrangedDisplay::main))
        return std::unexpected(HostError::bad_request("arrangement must include the main display"));

    const ArrangedPositions positions = arrange_displays(matched.displays);
    if (already_in_place(positions, matched.monitors))
        return {};
    for (const auto& [id, position] : positions) {
        auto monitor = matched.monitors.find(id);
        if (monitor == matched.monitors.end())
            continue;
        auto staged =
            mover_->stage_position(monitor->second, DesktopPoint{position.first, position.second});
        if (!staged)
            return std::unexpected(
                HostError::internal(fmt::format("could not move {} (ChangeDisplaySettingsEx = {})",
                                                monitor->second.device_name, staged.error())));
    }
    if (auto committed = mover_->commit(); !committed)
        return std::unexpected(HostError::internal(fmt::format(
            "display configuration failed (ChangeDisplaySettingsEx = {})", committed.error())));
    log_info(fmt::format("arrangement applied: {}", describe_positions(positions)));
    return {};
}

} // namespace nolt
