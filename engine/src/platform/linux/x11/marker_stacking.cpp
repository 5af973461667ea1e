/*
 * Decides which marker windows to raise and paces how often the stacking order is examined.
 * marker_restacks scans the bottom-to-top order once per marker. RestackPacer keeps the time of
 * the last look and of the next wanted one.
 */
#include "platform/linux/x11/marker_stacking.h"

#include <algorithm>
#include <cstdint>

namespace nolt::x11 {

std::vector<MarkerRestack> marker_restacks(std::span<const StackedKind> bottom_to_top) {
    std::vector<MarkerRestack> restacks;
    for (std::size_t marker = 0; marker < bottom_to_top.size(); ++marker) {
        if (bottom_to_top[marker] != StackedKind::marker)
            continue;
        std::optional<std::size_t> cover;
        for (std::size_t i = marker + 1; i < bottom_to_top.size(); ++i) {
            // Ordinary windows above the first override-redirect one are not considered; hidden
            // ones are passed over.
            if (bottom_to_top[i] == StackedKind::override_redirect)
                break;
            if (bottom_to_top[i] == StackedKind::ordinary)
                cover = i;
        }
        if (cover)
            restacks.push_back({marker, *cover});
    }
    return restacks;
}

void RestackPacer::want(TimePoint now) {
    if (due_)
        return;
    // With a 100 ms interval and a last look at t=0, wanting at t=30 is due at t=100, while
    // wanting at t=250 is due at once.
    due_ = last_ ? std::max(now, *last_ + interval_) : now;
}

void RestackPacer::looked(TimePoint now) {
    last_ = now;
    due_.reset();
}

int RestackPacer::timeout_ms(TimePoint now) const {
    if (!due_)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due_ - now);
    // An overdue look gives 0, so the event wait returns at once.
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

} // namespace nolt::x11
