#pragma once
// Who gets one of the places kept for connections still in their handshake. A source (see
// source_group.h) never holds more than its own share; when every place is taken, a source
// that holds fewer places than the busiest one takes the place of that source's oldest
// connection, so no handful of sources can keep a new one out by holding every place.

#include <cstddef>
#include <span>
#include <string_view>

namespace nolt::proto {

struct PlaceLimits {
    std::size_t per_source = 0;
    std::size_t total = 0;
};

struct PlaceChoice {
    enum class Verdict {
        free_place,     // a place was free
        replace_oldest, // the connection `replaced` gives up its place
        source_full,    // the newcomer's source holds its share already
        all_full,       // every place is taken and the newcomer's source is among the busiest
    };
    Verdict verdict = Verdict::free_place;
    std::size_t replaced = 0; // index into the holders, with replace_oldest only

    bool admitted() const {
        return verdict == Verdict::free_place || verdict == Verdict::replace_oldest;
    }
};

// `holders` names the source of every connection that holds a place, oldest first. Among
// several equally busy sources, the oldest connection of any of them gives way.
PlaceChoice choose_place(std::span<const std::string_view> holders, std::string_view newcomer,
                         PlaceLimits limits);

} // namespace nolt::proto
