#include "platform/fake/fake_arrangement.h"

namespace nolt::fake {

std::expected<void, HostError>
FakeArrangement::apply_arrangement(std::span<const ArrangementItem> items,
                                   std::span<const VirtualDisplayTarget>) {
    applied.emplace_back(items.begin(), items.end());
    if (failure)
        return std::unexpected(*failure);
    return {};
}

} // namespace nolt::fake
