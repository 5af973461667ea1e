#include "proto/admission/source_group.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace nolt::proto {

namespace {

constexpr std::size_t prefix_bytes = 8; // /64

bool is_ipv4_mapped(const in6_addr& address) {
    static constexpr unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address.s6_addr, mapped_prefix, sizeof mapped_prefix) == 0;
}

std::string v6_text(const in6_addr& address) {
    char out[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &address, out, sizeof out);
    return out;
}

} // namespace

SourceKey source_key(std::string_view address) {
    const std::string text(address); // inet_pton wants a terminated string
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return {text, text};
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return {text, text};

    if (is_ipv4_mapped(v6)) {
        char out[INET_ADDRSTRLEN] = {};
        std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
        ::inet_ntop(AF_INET, &v4, out, sizeof out);
        return {out, out};
    }
    // One spelling per address, whatever form the text had.
    SourceKey key{.address = v6_text(v6), .group = {}};
    std::fill(v6.s6_addr + prefix_bytes, v6.s6_addr + sizeof v6.s6_addr, 0);
    key.group = v6_text(v6) + "/64";
    return key;
}

} // namespace nolt::proto
