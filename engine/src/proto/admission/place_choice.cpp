#include "proto/admission/place_choice.h"

#include <algorithm>
#include <map>

namespace nolt::proto {

PlaceChoice choose_place(std::span<const std::string_view> holders, std::string_view newcomer,
                         PlaceLimits limits) {
    using Verdict = PlaceChoice::Verdict;
    std::map<std::string_view, std::size_t> held;
    for (std::string_view source : holders)
        ++held[source];
    const std::size_t own = held.contains(newcomer) ? held[newcomer] : 0;
    if (own >= limits.per_source)
        return {Verdict::source_full};
    if (holders.size() < limits.total)
        return {Verdict::free_place};

    std::size_t busiest = 0;
    for (const auto& [source, count] : held)
        busiest = std::max(busiest, count);
    if (own >= busiest)
        return {Verdict::all_full};
    const auto oldest = std::find_if(holders.begin(), holders.end(), [&](std::string_view source) {
        return held[source] == busiest;
    });
    return {Verdict::replace_oldest, static_cast<std::size_t>(oldest - holders.begin())};
}

} // namespace nolt::proto
