/*
 * Opens one non-blocking UDP socket per address family, bound to the mDNS port, and joins or
 * leaves the mDNS group on interfaces chosen by index. It sends and receives datagrams along with
 * the interface and destination each one used. open() sets every option and binds before any other
 * method touches the socket. follow() then keeps joined_ in step with the interface list, and
 * send_multicast() picks the outgoing interface for each datagram, so one socket serves every
 * interface. receive() learns the arrival interface and the destination address from the
 * packet-info options that open() turned on.
 */
#include "net/mdns/io/multicast_socket.h"

#include "net/mdns/responder.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace nolt::mdns {

namespace {

// The IPv4 group in network byte order; receive() compares packet info against it and
// send_multicast() uses it as the destination.
in_addr group_v4() {
    in_addr group{};
    ::inet_pton(AF_INET, "224.0.0.251", &group);
    return group;
}

in6_addr group_v6() {
    in6_addr group{};
    ::inet_pton(AF_INET6, "ff02::fb", &group);
    return group;
}

// Passes the int by address. It returns true only when setsockopt succeeds; on failure errno is
// left for the caller to turn into error text.
bool set_int(int fd, int level, int option, int value) {
    return ::setsockopt(fd, level, option, &value, sizeof value) == 0;
}

} // namespace

// Every option and the bind are chained with &&, so the first failure skips the rest and errno
// still describes that failure when the error text is built below.
std::expected<MulticastSocket, std::string> MulticastSocket::open(Family family) {
    const bool v4 = family == Family::ipv4;
    net::Socket socket(
        ::socket(v4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return std::unexpected(net::system_error_text(errno));
    const int fd = socket.fd();
    // Both reuse options come before bind, so the bind to port 5353 succeeds while another process
    // holds the same port.
    bool ok = set_int(fd, SOL_SOCKET, SO_REUSEADDR, 1) && set_int(fd, SOL_SOCKET, SO_REUSEPORT, 1);
    if (v4) {
        // IP_PKTINFO makes recvmsg report the arrival interface and the destination address.
        // Loopback on lets other processes on this host receive our multicasts.
        ok = ok && set_int(fd, IPPROTO_IP, IP_PKTINFO, 1) &&
             set_int(fd, IPPROTO_IP, IP_MULTICAST_TTL, 255) &&
             set_int(fd, IPPROTO_IP, IP_MULTICAST_LOOP, 1);
        // sin_addr stays zero, which is INADDR_ANY, so the socket receives both group and unicast
        // datagrams for the port on every interface.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(mdns_port);
        ok = ok && ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    } else {
        // V6ONLY keeps IPv4 traffic off this socket, so the IPv4 and IPv6 sockets can both bind
        // the port without the IPv6 one also receiving IPv4 datagrams.
        ok = ok && set_int(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1) &&
             set_int(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1) &&
             set_int(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 255) &&
             set_int(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 1);
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        local.sin6_port = htons(mdns_port);
        ok = ok && ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    }
    if (!ok)
        return std::unexpected(net::system_error_text(errno));
    // The socket is moved into the result only after every step succeeded; joined_ starts empty.
    MulticastSocket opened;
    opened.socket_ = std::move(socket);
    opened.family_ = family;
    return opened;
}

// The interface is chosen by index alone: the local address in ip_mreqn stays zero. Returns false
// with errno set; follow() reads that errno right after a failed join.
bool MulticastSocket::membership(int interface, bool join) {
    if (family_ == Family::ipv4) {
        ip_mreqn request{};
        request.imr_multiaddr = group_v4();
        request.imr_ifindex = interface;
        return ::setsockopt(socket_.fd(), IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP,
                            &request, sizeof request) == 0;
    }
    ipv6_mreq request{};
    request.ipv6mr_multiaddr = group_v6();
    request.ipv6mr_interface = static_cast<unsigned>(interface);
    return ::setsockopt(socket_.fd(), IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP,
                        &request, sizeof request) == 0;
}

// Example: joined_ holds {2, 3} and the interfaces with an address of this family are {3, 4}. The
// call leaves 2, keeps 3 and joins 4, ending with {3, 4}.
void MulticastSocket::follow(const std::vector<NetworkInterface>& interfaces) {
    // Only interfaces with an address of this socket's family are joined, so an IPv4-only
    // interface never gets an IPv6 membership.
    std::set<int> wanted;
    for (const auto& interface : interfaces)
        if (interface.has(family_))
            wanted.insert(interface.index);
    // Loops over a copy because erasing from joined_ while iterating it would invalidate the
    // loop's iterator.
    for (int index : std::set<int>(joined_))
        if (!wanted.contains(index)) {
            membership(index, false); // fails harmlessly when the interface is gone
            joined_.erase(index);
        }
    // EADDRINUSE means the membership already exists, so the index counts as joined. Any other
    // failure leaves it out, and the next follow() tries again.
    for (int index : wanted)
        if (!joined_.contains(index) && (membership(index, true) || errno == EADDRINUSE))
            joined_.insert(index);
}

// The outgoing interface is socket state, so it is set again before every datagram. If setting it
// fails, nothing is sent.
bool MulticastSocket::send_multicast(int interface, std::span<const std::uint8_t> datagram) {
    if (family_ == Family::ipv4) {
        ip_mreqn choice{};
        choice.imr_ifindex = interface;
        if (::setsockopt(socket_.fd(), IPPROTO_IP, IP_MULTICAST_IF, &choice, sizeof choice) != 0)
            return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(mdns_port);
        to.sin_addr = group_v4();
        return ::sendto(socket_.fd(), datagram.data(), datagram.size(), 0,
                        reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0;
    }
    // IPV6_MULTICAST_IF takes a plain int index, unlike the IPv4 request structure above.
    if (!set_int(socket_.fd(), IPPROTO_IPV6, IPV6_MULTICAST_IF, interface))
        return false;
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(mdns_port);
    to.sin6_addr = group_v6();
    // ff02::fb is link-scoped, so the scope id also names the interface.
    to.sin6_scope_id = static_cast<std::uint32_t>(interface);
    return ::sendto(socket_.fd(), datagram.data(), datagram.size(), 0,
                    reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0;
}

// The destination comes from an Endpoint that receive() filled. IPv4 uses the first four address
// bytes; IPv6 uses all sixteen.
bool MulticastSocket::send_unicast(const Endpoint& to, std::span<const std::uint8_t> datagram) {
    if (family_ == Family::ipv4) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(to.port);
        std::memcpy(&address.sin_addr, to.address.data(), 4);
        return ::sendto(socket_.fd(), datagram.data(), datagram.size(), 0,
                        reinterpret_cast<const sockaddr*>(&address), sizeof address) >= 0;
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(to.port);
    std::memcpy(&address.sin6_addr, to.address.data(), 16);
    // The scope id is the interface the query came in on, so a reply to a link-local address
    // leaves on that link.
    address.sin6_scope_id = static_cast<std::uint32_t>(to.interface);
    return ::sendto(socket_.fd(), datagram.data(), datagram.size(), 0,
                    reinterpret_cast<const sockaddr*>(&address), sizeof address) >= 0;
}

// Loops only to retry a recvmsg that a signal interrupted. Any other error, including EAGAIN when
// the non-blocking socket is empty, returns none.
std::optional<Received> MulticastSocket::receive(std::span<std::uint8_t> buffer) {
    for (;;) {
        sockaddr_storage from{};
        iovec part{buffer.data(), buffer.size()};
        // The control buffer holds the packet-info ancillary data; alignas satisfies the cmsghdr
        // alignment the CMSG macros expect.
        alignas(cmsghdr) char control[256];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // With no packet info in the message, from.interface keeps Endpoint's default and `to`
        // stays unicast.
        const ssize_t got = ::recvmsg(socket_.fd(), &message, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        Received received;
        received.size = static_cast<std::size_t>(got);
        received.from.family = family_;
        // A datagram cut short by the buffer is no whole message: report it as empty.
        if (message.msg_flags & MSG_TRUNC)
            received.size = 0;
        // For both families, packet info gives the destination address from the packet header.
        // That address tells a group datagram from one sent to this host alone.
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                received.from.interface = info.ipi_ifindex;
                if (info.ipi_addr.s_addr == group_v4().s_addr)
                    received.to = Destination::group;
            } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
                in6_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                received.from.interface = static_cast<int>(info.ipi6_ifindex);
                const in6_addr group = group_v6();
                if (std::memcmp(&info.ipi6_addr, &group, sizeof group) == 0)
                    received.to = Destination::group;
            }
        }
        // Only the bytes for the family are copied; the rest of the address keeps Endpoint's zero
        // initial value.
        if (from.ss_family == AF_INET) {
            const auto& in = reinterpret_cast<const sockaddr_in&>(from);
            std::memcpy(received.from.address.data(), &in.sin_addr, 4);
            received.from.port = ntohs(in.sin_port);
        } else if (from.ss_family == AF_INET6) {
            const auto& in6 = reinterpret_cast<const sockaddr_in6&>(from);
            std::memcpy(received.from.address.data(), &in6.sin6_addr, 16);
            received.from.port = ntohs(in6.sin6_port);
        }
        return received;
    }
}

// SIOCOUTQ gives the bytes still in the send queue. A failed ioctl counts as zero, so a caller
// waiting for the queue to empty stops waiting.
int MulticastSocket::unsent_bytes() const {
    int pending = 0;
    if (::ioctl(socket_.fd(), SIOCOUTQ, &pending) != 0)
        return 0;
    return pending;
}

} // namespace nolt::mdns
