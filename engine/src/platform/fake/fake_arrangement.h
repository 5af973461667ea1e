#pragma once
// Desktop arrangement for tests: records what it was asked and fails when told to.

#include "platform/desktop_arrangement.h"

#include <optional>
#include <vector>

namespace nolt::fake {

class FakeArrangement final : public DesktopArrangement {
  public:
    std::expected<void, HostError>
    apply_arrangement(std::span<const ArrangementItem> items,
                      std::span<const VirtualDisplayTarget> virtual_targets) override;

    std::optional<HostError> failure;
    std::vector<std::vector<ArrangementItem>> applied;
};

} // namespace nolt::fake
