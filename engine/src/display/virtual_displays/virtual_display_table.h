#pragma once
// The virtual displays the driver added for this process: display id -> the driver's target,
// and the displays whose monitor is being made anew (a mode change removes it and adds it
// again), each until a deadline. Shared by reference with the capture, which looks monitors up
// on its own thread; its lock is held only for short steps, never while a driver request runs.

#include "display/virtual_displays/vdd_protocol.h"
#include "platform/clock.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nolt::vdd {

class VirtualDisplayTable {
  public:
    bool contains(std::string_view display_id) const;
    void insert(std::string display_id, const MonitorTarget& target);
    // The entry that was removed, if there was one.
    std::optional<MonitorTarget> remove(std::string_view display_id);
    void clear();
    std::vector<std::string> display_ids() const;
    // Calls `visit` for each entry with the lock held.
    void for_each(const std::function<void(const std::string&, const MonitorTarget&)>& visit) const;

    // While marked, the display's monitor may be missing without being gone for good. Marks
    // nest (a mode change marks its reset and the roll-back after it, the reset marks itself):
    // each clear ends one, and the latest deadline of those still held bounds them.
    void mark_resetting(std::string display_id, Clock::MonoTime until);
    void clear_resetting(std::string_view display_id);
    bool resetting(std::string_view display_id, Clock::MonoTime now) const;

  private:
    struct ResetMarks {
        int count = 0;
        Clock::MonoTime until{};
    };

    mutable std::mutex mutex_;
    std::map<std::string, MonitorTarget, std::less<>> entries_;
    std::map<std::string, ResetMarks, std::less<>> resetting_;
};

} // namespace nolt::vdd
