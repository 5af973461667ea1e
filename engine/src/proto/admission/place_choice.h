#pragma once
// Who gets one of the places kept for connections still in their handshake. A source group
// (see source_group.h) never holds more than its own share. When every place is taken, a group
// that holds fewer places than the busiest one takes the oldest place of that group; and when
// the newcomer's group can have no further place (its share is full, or it is as busy as the
// busiest), an address holding fewer of the group's places than the group's busiest address
// takes that address's oldest place. So no handful of sources can keep a new one out by
// holding every place, and no single address can hold its whole /64's share. An evicted place
// is always one of its group's busiest address.

#include <cstddef>
#include <span>
#include <string_view>

namespace nolt::proto {

struct PlaceLimits {
    std::size_t per_source = 0;
    std::size_t total = 0;
};

// Whose a place is: the peer's address and its source group (the address itself for IPv4).
struct PlaceHolder {
    std::string_view address;
    std::string_view group;
};

struct PlaceChoice {
    enum class Verdict {
        free_place,     // a place was free
        replace_oldest, // the connection `replaced` gives up its place
        source_full,    // the newcomer's group holds its share, its address is the busiest in it
        all_full,       // every place is taken, the newcomer's group is among the busiest and
                        // its address is the busiest in it
    };
    Verdict verdict = Verdict::free_place;
    std::size_t replaced = 0; // index into the holders, with replace_oldest only

    bool admitted() const {
        return verdict == Verdict::free_place || verdict == Verdict::replace_oldest;
    }
};

// `holders` names every connection that holds a place, oldest first. Among several equally
// busy candidates, the oldest connection of any of them gives way.
PlaceChoice choose_place(std::span<const PlaceHolder> holders, PlaceHolder newcomer,
                         PlaceLimits limits);

} // namespace nolt::proto
