#include "platform/fake/fake_virtual_displays.h"

#include <fmt/format.h>

namespace nolt::fake {

namespace {

std::string mode_text(const StoredDisplay& display) {
    return fmt::format("{} {}x{}@{}", display.display_id, display.width, display.height,
                       display.fps);
}

} // namespace

void FakeVirtualDisplays::record(std::string_view display_id, std::string call) {
    if (is_virtual_display_resetting(display_id))
        calls_while_marked.push_back(call);
    calls.push_back(std::move(call));
}

std::expected<void, HostError>
FakeVirtualDisplays::add_virtual_display(const StoredDisplay& display) {
    record(display.display_id, "add " + mode_text(display));
    if (add_failure)
        return std::unexpected(*add_failure);
    active.insert(display.display_id);
    return {};
}

void FakeVirtualDisplays::remove_virtual_display(std::string_view display_id) {
    record(display_id, fmt::format("remove {}", display_id));
    if (auto found = active.find(display_id); found != active.end())
        active.erase(found);
}

// As the driver does it: remove, then add with the new mode; a failed add leaves the display
// removed.
std::expected<void, HostError>
FakeVirtualDisplays::reset_virtual_display(const StoredDisplay& display) {
    record(display.display_id, "reset " + mode_text(display));
    auto found = active.find(display.display_id);
    if (found == active.end())
        return std::unexpected(HostError::not_found("virtual display is not active"));
    if (!reset_failures.empty()) {
        active.erase(found);
        HostError failure = reset_failures.front();
        reset_failures.pop_front();
        return std::unexpected(failure);
    }
    return {};
}

void FakeVirtualDisplays::remove_all_virtual_displays() {
    calls.emplace_back("remove all");
    active.clear();
}

bool FakeVirtualDisplays::is_virtual_display_active(std::string_view display_id) {
    return active.contains(display_id);
}

bool FakeVirtualDisplays::is_virtual_display_resetting(std::string_view display_id) {
    auto found = reset_marks.find(display_id);
    return found != reset_marks.end() && found->second > 0;
}

ResetMark FakeVirtualDisplays::hold_reset_mark(std::string_view display_id) {
    ++reset_marks[std::string(display_id)];
    return ResetMark([this, id = std::string(display_id)] { --reset_marks[id]; });
}

std::vector<VirtualDisplayTarget> FakeVirtualDisplays::display_list_snapshot() {
    std::vector<VirtualDisplayTarget> targets;
    for (const auto& id : active) {
        if (auto name = device_names.find(id); name != device_names.end())
            targets.push_back({id, name->second});
    }
    return targets;
}

} // namespace nolt::fake
