#include "net/mdns/io/interface_list.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

namespace nolt::mdns {

namespace {

std::uint8_t prefix_length(const sockaddr* mask, Family family) {
    if (mask == nullptr)
        return family == Family::ipv4 ? 32 : 128;
    const auto* bytes = family == Family::ipv4
                            ? reinterpret_cast<const std::uint8_t*>(
                                  &reinterpret_cast<const sockaddr_in*>(mask)->sin_addr)
                            : reinterpret_cast<const std::uint8_t*>(
                                  &reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    int bits = 0;
    for (int i = 0; i < (family == Family::ipv4 ? 4 : 16); ++i)
        bits += std::popcount(bytes[i]);
    return static_cast<std::uint8_t>(bits);
}

std::optional<InterfaceAddress> address_of(const ifaddrs& entry) {
    if (entry.ifa_addr == nullptr)
        return std::nullopt;
    InterfaceAddress address;
    if (entry.ifa_addr->sa_family == AF_INET) {
        address.family = Family::ipv4;
        const auto& in = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr)->sin_addr;
        std::memcpy(address.bytes.data(), &in, 4);
    } else if (entry.ifa_addr->sa_family == AF_INET6) {
        address.family = Family::ipv6;
        const auto& in6 = reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr)->sin6_addr;
        std::memcpy(address.bytes.data(), &in6, 16);
    } else {
        return std::nullopt;
    }
    address.prefix_length = prefix_length(entry.ifa_netmask, address.family);
    return address;
}

} // namespace

std::vector<NetworkInterface> list_interfaces() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0)
        return {};
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(raw, &::freeifaddrs);
    std::map<int, NetworkInterface> by_index;
    for (const ifaddrs* entry = raw; entry != nullptr; entry = entry->ifa_next) {
        const unsigned flags = entry->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_MULTICAST) || (flags & IFF_LOOPBACK))
            continue;
        auto address = address_of(*entry);
        if (!address)
            continue;
        const int index = static_cast<int>(::if_nametoindex(entry->ifa_name));
        if (index == 0)
            continue;
        auto& interface = by_index[index];
        interface.index = index;
        interface.name = entry->ifa_name;
        interface.addresses.push_back(*address);
    }
    std::vector<NetworkInterface> interfaces;
    for (auto& [index, interface] : by_index) {
        std::sort(interface.addresses.begin(), interface.addresses.end());
        interfaces.push_back(std::move(interface));
    }
    return interfaces;
}

std::expected<InterfaceWatch, std::string> InterfaceWatch::open() {
    net::Socket socket(
        ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!socket.valid())
        return std::unexpected(net::system_error_text(errno));
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return std::unexpected(net::system_error_text(errno));
    InterfaceWatch watch;
    watch.socket_ = std::move(socket);
    return watch;
}

bool InterfaceWatch::drain() {
    bool any = false;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::recv(socket_.fd(), buffer, sizeof buffer, 0);
        if (got > 0) {
            any = true;
            continue;
        }
        // ENOBUFS: notifications were lost; the interfaces are listed anew all the same.
        if (got < 0 && errno == ENOBUFS) {
            any = true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return any;
    }
}

} // namespace nolt::mdns
