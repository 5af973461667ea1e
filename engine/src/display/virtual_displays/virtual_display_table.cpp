/*
 * Keeps two maps behind one mutex: one from display ids to driver targets, and one from display
 * ids to nested reset marks with a deadline. Each method holds the lock for its whole body, so
 * readers on other threads see each change complete.
 */
#include "display/virtual_displays/virtual_display_table.h"

#include <algorithm>

namespace nolt::vdd {

bool VirtualDisplayTable::contains(std::string_view display_id) const {
    std::lock_guard guard(mutex_);
    return entries_.contains(display_id);
}

void VirtualDisplayTable::insert(std::string display_id, const MonitorTarget& target) {
    std::lock_guard guard(mutex_);
    // An id that is already present has its target replaced; no second entry is added.
    entries_.insert_or_assign(std::move(display_id), target);
}

std::optional<MonitorTarget> VirtualDisplayTable::remove(std::string_view display_id) {
    std::lock_guard guard(mutex_);
    auto found = entries_.find(display_id);
    if (found == entries_.end())
        return std::nullopt;
    MonitorTarget target = found->second;
    entries_.erase(found);
    return target;
}

void VirtualDisplayTable::clear() {
    std::lock_guard guard(mutex_);
    entries_.clear();
}

std::vector<std::string> VirtualDisplayTable::display_ids() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> ids;
    for (const auto& [id, target] : entries_)
        ids.push_back(id);
    return ids;
}

void VirtualDisplayTable::for_each(
    const std::function<void(const std::string&, const MonitorTarget&)>& visit) const {
    std::lock_guard guard(mutex_);
    // visit runs with the lock held, so it must not call back into this table, because the mutex
    // is not recursive.
    for (const auto& [id, target] : entries_)
        visit(id, target);
}

void VirtualDisplayTable::mark_resetting(std::string display_id, Clock::MonoTime until) {
    std::lock_guard guard(mutex_);
    ResetMarks& marks = resetting_[std::move(display_id)];
    // The deadline only grows while marks are held. Marks until 5 s and then until 3 s keep 5 s
    // with a count of 2, and clearing one of them still leaves 5 s.
    marks.until = marks.count == 0 ? until : std::max(marks.until, until);
    ++marks.count;
}

void VirtualDisplayTable::clear_resetting(std::string_view display_id) {
    std::lock_guard guard(mutex_);
    auto found = resetting_.find(display_id);
    if (found == resetting_.end())
        return;
    if (--found->second.count == 0)
        resetting_.erase(found);
}

bool VirtualDisplayTable::resetting(std::string_view display_id, Clock::MonoTime now) const {
    std::lock_guard guard(mutex_);
    auto found = resetting_.find(display_id);
    // Past its deadline a display reads as not resetting, even if marks remain uncleared.
    return found != resetting_.end() && now < found->second.until;
}

} // namespace nolt::vdd
