/*
 * Checks that record data has the shape its type requires: fixed sizes, TXT strings and NSEC
 * bitmaps.
 */
#include "net/mdns/record_data.h"

#include "net/mdns/dns_message.h"

namespace nolt::mdns {

namespace {

constexpr std::size_t max_bitmap_bytes = 32;

} // namespace

std::optional<std::size_t> fixed_data_size(std::uint16_t type) {
    switch (type) {
    case rr_type::a:
        return 4;
    case rr_type::aaaa:
        return 16;
    default:
        return std::nullopt;
    }
}

bool valid_txt_data(std::span<const std::uint8_t> data) {
    if (data.empty())
        return false;
    std::size_t at = 0;
    // Each step skips a length byte and its string. A last length that runs past the end leaves at
    // above size, so the result is false. Example: {2,'a','b',0} steps 0, 3, 4 and matches size 4.
    while (at < data.size())
        at += 1 + std::size_t{data[at]};
    return at == data.size();
}

bool valid_type_bitmaps(std::span<const std::uint8_t> data) {
    std::size_t at = 0;
    int last_window = -1;
    while (at < data.size()) {
        if (data.size() - at < 2)
            return false;
        const int window = data[at];
        const std::size_t length = data[at + 1];
        // last_window starts at -1, so window 0 is allowed and each later window must be strictly
        // larger. Empty data passes.
        if (window <= last_window || length == 0 || length > max_bitmap_bytes ||
            data.size() - at - 2 < length)
            return false;
        last_window = window;
        at += 2 + length;
    }
    return true;
}

} // namespace nolt::mdns
