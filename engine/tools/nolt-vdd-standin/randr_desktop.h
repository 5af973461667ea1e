#pragma once
// The stand-in's monitors on the X screen: each monitor of the driver that appears becomes a
// RandR monitor "\\.\DISPLAY{n}" in a free place (the screen grows when it must and can), and
// its target is listed in the root window's target list so the engine can find it.

#include "platform/display_paths.h"
#include "platform/fake/vdd_device_core.h"
#include "platform/linux/x11/display_targets_property.h"
#include "platform/linux/x11/x11_randr.h"

#include <memory>
#include <vector>

namespace nolt::standin {

class RandrDesktop {
  public:
    RandrDesktop(std::unique_ptr<x11::RandrSession> session, AdapterId adapter);

    // Removes what an earlier stand-in left behind.
    void clear_leftovers();
    void show(const fake::VddMonitor& monitor);
    void hide(const fake::VddMonitor& monitor);
    void hide_all();
    x11::RandrSession& session() { return *session_; }

  private:
    std::uint32_t free_display_number(const std::vector<x11::RandrMonitor>& monitors);
    void publish();

    std::unique_ptr<x11::RandrSession> session_;
    AdapterId adapter_;
    std::vector<x11::DisplayTargetEntry> shown_;
};

} // namespace nolt::standin
