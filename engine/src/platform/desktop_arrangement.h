#pragma once
// Moving the desktop's monitors so that their side-by-side layout follows the places where
// the headset shows the displays.

#include "core/control.h"
#include "core/error.h"
#include "platform/display_configuration.h"

#include <expected>
#include <memory>
#include <span>

namespace nolt {

class DesktopArrangement {
  public:
    virtual ~DesktopArrangement() = default;
    // Called under the Host lock; failures carry the code and text the headset receives.
    virtual std::expected<void, HostError>
    apply_arrangement(std::span<const ArrangementItem> items,
                      std::span<const VirtualDisplayTarget> virtual_targets) = 0;
};

} // namespace nolt
