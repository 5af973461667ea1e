#include "proto/admission/place_choice.h"

#include <algorithm>
#include <functional>
#include <map>

namespace nolt::proto {

namespace {

using Verdict = PlaceChoice::Verdict;

struct Counts {
    std::map<std::string_view, std::size_t> per_group;
    std::map<std::string_view, std::size_t> per_address;
    std::map<std::string_view, std::size_t> busiest_address_in; // by group

    static std::size_t of(const std::map<std::string_view, std::size_t>& counts,
                          std::string_view key) {
        const auto found = counts.find(key);
        return found == counts.end() ? 0 : found->second;
    }
    // True when `holder`'s address is (one of) the busiest of its group.
    bool busiest_in_group(const PlaceHolder& holder) const {
        return of(per_address, holder.address) == of(busiest_address_in, holder.group);
    }
};

Counts count_places(std::span<const PlaceHolder> holders) {
    Counts counts;
    for (const PlaceHolder& holder : holders) {
        ++counts.per_group[holder.group];
        ++counts.per_address[holder.address];
    }
    for (const PlaceHolder& holder : holders) {
        auto& busiest = counts.busiest_address_in[holder.group];
        busiest = std::max(busiest, counts.per_address[holder.address]);
    }
    return counts;
}

PlaceChoice replace_first(std::span<const PlaceHolder> holders,
                          const std::function<bool(const PlaceHolder&)>& eligible) {
    const auto oldest = std::find_if(holders.begin(), holders.end(), eligible);
    return {Verdict::replace_oldest, static_cast<std::size_t>(oldest - holders.begin())};
}

} // namespace

PlaceChoice choose_place(std::span<const PlaceHolder> holders, PlaceHolder newcomer,
                         PlaceLimits limits) {
    const Counts counts = count_places(holders);
    const std::size_t own_group = Counts::of(counts.per_group, newcomer.group);
    const bool group_may_grow = own_group < limits.per_source;
    if (group_may_grow && holders.size() < limits.total)
        return {Verdict::free_place};

    if (group_may_grow) {
        std::size_t busiest = 0;
        for (const auto& [group, count] : counts.per_group)
            busiest = std::max(busiest, count);
        if (own_group < busiest) {
            return replace_first(holders, [&](const PlaceHolder& holder) {
                return Counts::of(counts.per_group, holder.group) == busiest &&
                       counts.busiest_in_group(holder);
            });
        }
    }

    // The group has all it can get now; inside it, the fair share holds between addresses.
    const std::size_t own_address = Counts::of(counts.per_address, newcomer.address);
    const std::size_t busiest_sibling = Counts::of(counts.busiest_address_in, newcomer.group);
    if (own_address < busiest_sibling) {
        return replace_first(holders, [&](const PlaceHolder& holder) {
            return holder.group == newcomer.group && counts.busiest_in_group(holder);
        });
    }
    return {group_may_grow ? Verdict::all_full : Verdict::source_full};
}

} // namespace nolt::proto
