#include "platform/fake/fake_monitor_mover.h"

#include <algorithm>

namespace nolt::fake {

std::expected<void, std::int32_t> FakeMonitorMover::stage_position(const MonitorRecord& monitor,
                                                                   DesktopPoint position) {
    if (fail_stage_of == monitor.device_name)
        return std::unexpected(-1);
    staged.push_back({monitor.device_name, position});
    return {};
}

std::expected<void, std::int32_t> FakeMonitorMover::commit() {
    ++commits;
    if (fail_commit)
        return std::unexpected(*fail_commit);
    if (desktop_ == nullptr)
        return {};
    for (const Staged& move : staged) {
        auto monitor =
            std::ranges::find(desktop_->monitors, move.device_name, &MonitorRecord::device_name);
        if (monitor != desktop_->monitors.end()) {
            monitor->left = move.position.x;
            monitor->top = move.position.y;
        }
    }
    return {};
}

} // namespace nolt::fake
